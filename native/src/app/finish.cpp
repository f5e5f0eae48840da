/*
 * Finishes a capture that the page asked for. finish_capture parses the arguments and runs
 * apply_capture_action on a blocking runtime thread, waiting for its answer. That call takes the
 * selection under the frames lock, closes the overlays, resets the capture state and only then
 * runs the copy, save, save-as or pin action. The frames and pins maps of CaptureState are shared,
 * each behind a lock that can be poisoned. Because no overlay page is left once the action runs,
 * report_failed_action turns a failure into a toast and tries to leave the image on the clipboard.
 */
#include "app/finish.h"

#include "app/files_app.h"
#include "app/requests.h"
#include "app/settings_app.h"
#include "core/uuid.h"
#include "history/history.h"
#include "output/codec.h"
#include "output/files.h"
#include "overlay/pins.h"
#include "overlay/toast.h"
#include "shell/log.h"
#include "shell/runtime.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <utility>

namespace glintra {

namespace {

using nlohmann::json;
constexpr const char* log_target = "glintra_lib";

Result<std::optional<std::string>> pin_selection(shell::App& app, CaptureState& state,
                                                 const TakenImage& taken, const CssRect& rect) {
    // The label keys both the pins map and the pin window, so each pin gets a fresh one.
    const std::string label = "pin-" + new_uuid_hex();
    // The pin page maps its pixels from a memory file, as overlays map their frames.
    auto image = SharedRgba::copy_of(taken.image);
    if (!image)
        return fail(image.error());
    {
        auto pins = state.pins.lock();
        if (!pins)
            return fail("Pin lock poisoned");
        (**pins)[label] = std::move(*image);
    }
    // The window is placed in desktop pixels: the frame's origin plus the CSS offset scaled, e.g.
    // origin 1920, rect.x 100 and scale 2 give x 2120. Width and height are passed unscaled, in
    // CSS pixels.
    const double x = taken.origin_x + rect.x * taken.scale_factor;
    const double y = taken.origin_y + rect.y * taken.scale_factor;
    if (auto created = create_pin_window(app, label, x, y, rect.w, rect.h); !created)
        return fail(created.error());
    // A pin saves no file, so the answer has no path.
    return std::optional<std::string>{};
}

// The auto-saved copy of a Copy: a PNG in the history folder and its history entry. The clipboard
// holds the image already, so a failure here is told but is no failed Copy.
Result<void> keep_history_copy(shell::App& app, const RgbaBuffer& image, const Settings& settings) {
    auto folder = history_images_dir(app);
    if (!folder)
        return fail(folder.error());
    // A copy of the settings, so the history image goes to the history folder as PNG whatever the
    // user's own folder and format are.
    Settings copy_settings = settings;
    copy_settings.save_folder = folder->string();
    copy_settings.format = "png";
    auto path = save_to_folder(image, copy_settings);
    if (!path)
        return fail(path.error());
    if (auto recorded = add_history_item(app, *path, image.width, image.height); !recorded) {
        return fail(recorded.error());
    }
    return {};
}

// A file that was saved but not recorded in history still counts as saved: the toast tells of the
// history failure and the path is returned.
Result<std::optional<std::string>> save_selection(shell::App& app, const RgbaBuffer& image,
                                                  const Settings& settings) {
    auto path = save_to_folder(image, settings);
    if (!path)
        return fail(path.error());
    if (auto recorded = add_history_item(app, *path, image.width, image.height); !recorded)
        show_toast(app, not_in_history(saved_toast_text(*path), recorded.error()));
    else
        show_toast(app, saved_toast_text(*path));
    return std::optional<std::string>{path->string()};
}

// What the clipboard holds after an action.
enum class Clipboard { Untouched, HasImage, Refused };

// clipboard tells report_failed_action whether the clipboard was already tried, so it is not tried
// a second time.
struct ActionOutcome {
    Result<std::optional<std::string>> answer;
    Clipboard clipboard = Clipboard::Untouched;
};

ActionOutcome run_action(shell::App& app, CaptureState& state, const EndedCapture& ended, const CssRect& rect,
                         const Settings& settings) {
    const RgbaBuffer& image = ended.taken.image;
    switch (ended.action) {
    case FinishAction::Copy: {
        // A refused copy is marked Refused so that the fallback does not retry the same clipboard.
        if (auto copied = copy_image_to_clipboard(image); !copied) {
            return {fail(copied.error()), Clipboard::Refused};
        }
        constexpr std::string_view copied_text = "Copied to clipboard";
        if (settings.auto_save_copies) {
            // A failed auto-save only changes the toast text; the Copy still succeeds because the
            // clipboard holds the image.
            if (auto kept = keep_history_copy(app, image, settings); !kept) {
                show_toast(app, not_in_history(copied_text, kept.error()));
                return {std::optional<std::string>{}, Clipboard::HasImage};
            }
        }
        show_toast(app, copied_text);
        return {std::optional<std::string>{}, Clipboard::HasImage};
    }
    case FinishAction::Save:
        return {save_selection(app, image, settings)};
    case FinishAction::SaveAs: {
        auto saved = save_with_dialog(app, image, settings);
        if (!saved)
            return {fail(saved.error())};
        // The user closed the dialog without choosing: no path, and no error.
        if (!*saved)
            return {std::optional<std::string>{}};
        return {std::optional<std::string>{(*saved)->string()}};
    }
    case FinishAction::Pin:
        return {pin_selection(app, state, ended.taken, rect)};
    }
    std::unreachable();
}

// The overlays have closed before the action ran, so a failed action has no page left to show its
// error. The user is told in a toast instead, and the image is kept on the clipboard unless the
// clipboard is what failed.
void report_failed_action(shell::App& app, const RgbaBuffer& image, const AppError& error,
                          Clipboard clipboard) {
    // Only an action that never touched the clipboard gets the fallback copy; the result decides
    // whether the report says the image is on the clipboard.
    if (clipboard == Clipboard::Untouched) {
        auto copied = copy_image_to_clipboard(image);
        if (!copied) {
            shell::log::error(log_target, "the image could not be kept on the clipboard either: {}",
                              app_error_text(copied.error()));
        }
        clipboard = copied ? Clipboard::HasImage : Clipboard::Refused;
    }
    report_capture_failure(app, app_error_text(error), clipboard == Clipboard::HasImage);
}

} // namespace

Result<PixelRect> selection_pixels(const CssRect& rect, const CapturedFrame& frame) {
    // s is image pixels per CSS pixel: frame.width 2560 at scale 2 is 1280 CSS pixels wide, and an
    // image 2560 wide gives s = 2. A zero logical width falls back to 1.
    const double logical_w = static_cast<double>(frame.width) / frame.scale_factor;
    const double s = logical_w > 0 ? static_cast<double>(frame.image.width) / logical_w : 1.0;
    const auto w = frame.image.width, h = frame.image.height;
    // Each edge is rounded on its own rather than the width, then clamped into [0, limit]; NaN
    // counts as 0. With s = 2, x 10.3 and w 100 give left round(20.6) = 21 and right round(220.6)
    // = 221, a width of 200.
    auto edge = [](double v, std::uint32_t limit) {
        if (std::isnan(v))
            return std::uint32_t{0};
        const double n = std::round(v);
        if (n <= 0)
            return std::uint32_t{0};
        if (n >= static_cast<double>(limit))
            return limit;
        return static_cast<std::uint32_t>(n);
    };
    const auto left = edge(rect.x * s, w), right = edge((rect.x + rect.w) * s, w);
    const auto top = edge(rect.y * s, h), bottom = edge((rect.y + rect.h) * s, h);
    // Reached when the clamped edges meet or cross, e.g. a selection lying wholly outside the
    // image.
    if (right <= left || bottom <= top)
        return fail("Selection is empty");
    return PixelRect{left, top, right - left, bottom - top};
}

// Rows are taken as packed, 4 bytes per pixel with no padding. With left 3, top 2 and an image 10
// wide, the first row starts at byte (2 * 10 + 3) * 4 = 92.
RgbaBuffer crop(RgbaView image, const PixelRect& rect) {
    RgbaBuffer out{rect.width, rect.height, {}};
    out.pixels.resize(static_cast<std::size_t>(rect.width) * rect.height * 4);
    const std::size_t row_bytes = static_cast<std::size_t>(rect.width) * 4;
    for (std::uint32_t row = 0; row < rect.height; ++row) {
        const std::size_t from = ((static_cast<std::size_t>(rect.top) + row) * image.width + rect.left) * 4;
        std::copy_n(image.pixels.begin() + from, row_bytes, out.pixels.begin() + row * row_bytes);
    }
    return out;
}

Result<TakenImage> take_selection(CaptureState& state, const std::string& label, const CssRect& rect,
                                  std::span<const std::uint8_t> body) {
    // The guard lives until return, so the frame cannot be removed while it is being cropped.
    auto frames = state.frames.lock();
    if (!frames)
        return fail("Frame lock poisoned");
    auto entry = (*frames)->find(label);
    if (entry == (*frames)->end())
        return fail("Capture expired");
    const CapturedFrame& frame = entry->second;
    auto pixels = selection_pixels(rect, frame);
    if (!pixels)
        return fail(pixels.error());

    // Origin and scale are kept from the frame for the pin window's placement.
    TakenImage taken{{}, frame.x, frame.y, frame.scale_factor};
    // An empty body means the page sent no annotated export, so the frame is cropped here.
    if (body.empty()) {
        taken.image = crop(frame.image, *pixels);
    } else {
        auto decoded = decode_png(body);
        if (!decoded)
            return fail(decoded.error());
        // A size mismatch is only logged; the decoded image is used as it came.
        if (decoded->width != pixels->width || decoded->height != pixels->height) {
            shell::log::warn("glintra_lib", "annotated export is ({}, {}), expected {}x{}", decoded->width,
                             decoded->height, pixels->width, pixels->height);
        }
        taken.image = std::move(*decoded);
    }
    return taken;
}

Result<EndedCapture> end_capture_for_action(CaptureState& state, const std::string& label,
                                            const FinishArgs& args, std::span<const std::uint8_t> body,
                                            const std::function<void()>& close_overlays) {
    auto taken = take_selection(state, label, args.rect, body);
    if (!taken)
        return fail(taken.error());

    // From here the capture is over, whatever the action does.
    close_overlays();
    reset_capture_state(state);

    // Names must match exactly, so case matters.
    static constexpr std::pair<std::string_view, FinishAction> known[] = {
        {"copy", FinishAction::Copy},
        {"save", FinishAction::Save},
        {"save_as", FinishAction::SaveAs},
        {"pin", FinishAction::Pin},
    };
    for (const auto& [name, action] : known) {
        if (args.action == name)
            return EndedCapture{std::move(*taken), action};
    }
    return fail(fmt::format("Unknown action {}", args.action));
}

Result<std::optional<std::string>> apply_capture_action(shell::App& app, const std::string& label,
                                                        const FinishArgs& args,
                                                        std::span<const std::uint8_t> body) {
    CaptureState& state = capture_state(app);
    auto ended = end_capture_for_action(state, label, args, body, [&app] { close_overlay_windows(app); });
    if (!ended)
        return fail(ended.error());
    // The settings are read after the capture ended, so the action uses whatever is current at
    // that moment.
    auto outcome = run_action(app, state, *ended, args.rect, current_settings(app));
    // The error is still returned to the caller after the user has been told.
    if (!outcome.answer)
        report_failed_action(app, ended->taken.image, outcome.answer.error(), outcome.clipboard);
    return std::move(outcome.answer);
}

Result<std::string> finish_capture(shell::App& app, const std::string& label,
                                   const std::optional<std::string>& x_args,
                                   std::span<const std::uint8_t> body) {
    if (!x_args)
        return fail(std::string(missing_capture_arguments));
    auto args = parse_finish_args(*x_args);
    if (!args)
        return fail(args.error());
    // The task gets its own copies of the label, arguments and body; .get() blocks this thread
    // until the task finishes.
    std::vector<std::uint8_t> bytes(body.begin(), body.end());
    auto done =
        shell::runtime::spawn_blocking([&app, label, args = std::move(*args), bytes = std::move(bytes)] {
            return apply_capture_action(app, label, args, bytes);
        }).get();
    // The outer result is the runtime task's own failure, the inner one the action's.
    if (!done)
        return fail(done.error());
    if (!*done)
        return fail(done->error());
    // Compact JSON with the path or null, e.g. {"path":"/tmp/shot.png"}; the replace handler
    // replaces invalid UTF-8 in a path instead of throwing.
    json answer = {{"path", **done ? json(***done) : json(nullptr)}};
    return answer.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace glintra
