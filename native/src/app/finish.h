#pragma once
// Finishing a capture: the page's selection is mapped onto its frame, the image is cropped (or the
// annotated PNG the page sent is taken), the overlays close, and the action runs.
#include "capture/finish_args.h"
#include "core/capture_state.h"
#include "core/error.h"
#include "shell/app.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace glintra {

// The selection in the frame image's pixels.
struct PixelRect {
    std::uint32_t left = 0;
    std::uint32_t top = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const PixelRect&) const = default;
};

// Maps a CSS selection onto a frame: each edge scaled by image pixels per CSS pixel, rounded
// (halves away from zero) and clamped. "Selection is empty" when nothing is left.
Result<PixelRect> selection_pixels(const CssRect& rect, const CapturedFrame& frame);

// The crop of an image; the rectangle lies inside it.
RgbaBuffer crop(RgbaView image, const PixelRect& rect);

// Everything up to the end of the capture, under the frames lock: the frame's image (a crop, or the
// decoded body) and what the pin action needs. Leaves the capture untouched on failure.
struct TakenImage {
    RgbaBuffer image;
    int origin_x = 0;
    int origin_y = 0;
    double scale_factor = 1.0;
};
Result<TakenImage> take_selection(CaptureState& state, const std::string& label, const CssRect& rect,
                                  std::span<const std::uint8_t> body);

enum class FinishAction { Copy, Save, SaveAs, Pin };

// The part of finishing that needs only the capture state: takes the image, then ends the capture
// (close_overlays is called, then the frames are dropped) and only then names the action, so that
// an action nobody knows ("Unknown action {}") still ends the capture. Any failure before the end
// leaves the capture as it was. Blocking.
struct EndedCapture {
    TakenImage taken;
    FinishAction action = FinishAction::Copy;
};
Result<EndedCapture> end_capture_for_action(CaptureState& state, const std::string& label,
                                            const FinishArgs& args, std::span<const std::uint8_t> body,
                                            const std::function<void()>& close_overlays);

// Ends the capture and runs the action. Gives the saved path, or none. Blocking.
Result<std::optional<std::string>> apply_capture_action(shell::App& app, const std::string& label,
                                                        const FinishArgs& args,
                                                        std::span<const std::uint8_t> body);

// The finish_capture command's answer as JSON text ({"path": …}). Runs on the runtime.
Result<std::string> finish_capture(shell::App& app, const std::string& label,
                                   const std::optional<std::string>& x_args,
                                   std::span<const std::uint8_t> body);

} // namespace glintra
