import { paletteColors } from "../../editor/annotation";

export interface ColourPopoverProps {
    color: string;
    // A disc was picked: the popover closes.
    onPick: (color: string) => void;
    // The custom input changed: the popover stays open while the user tries colours.
    onCustom: (color: string) => void;
}

const currentRing = "0 0 0 2px rgba(255,255,255,0.95), 0 2px 6px rgba(0,0,0,0.45)";
const faintRing = "inset 0 0 0 1px rgba(255,255,255,0.35)";

export function ColourPopover({ color, onPick, onCustom }: ColourPopoverProps) {
    return (
        <div className="grid grid-cols-4 gap-2.5">
            {paletteColors.map((swatch) => (
                <button
                    key={swatch}
                    type="button"
                    title={swatch}
                    aria-label={swatch}
                    aria-pressed={swatch === color}
                    className="rounded-full transition-transform hover:scale-110"
                    style={{
                        width: 36,
                        height: 36,
                        background: swatch,
                        boxShadow: swatch === color ? currentRing : faintRing,
                    }}
                    onClick={() => onPick(swatch)}
                />
            ))}
            {/* A label, so a press anywhere on the pill opens the colour input. */}
            <label className="glass-btn col-span-4 flex h-8 cursor-pointer items-center justify-between rounded-full pr-1 pl-3">
                <span>Custom colour</span>
                <input
                    type="color"
                    aria-label="Custom colour"
                    className="cursor-pointer border-0 bg-transparent p-0"
                    style={{ width: 32, height: 24 }}
                    // The input only holds lower-case hexadecimal; the palette's texts are upper case.
                    value={color.toLowerCase()}
                    onChange={(event) => onCustom(event.target.value.toUpperCase())}
                />
            </label>
        </div>
    );
}
