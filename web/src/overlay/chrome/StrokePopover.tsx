import { strokePresets } from "../../editor/annotation";

export interface StrokePopoverProps {
    stroke: number;
    strength: number;
    onStroke: (stroke: number) => void;
    onStrength: (strength: number) => void;
}

export const MIN_STRENGTH = 4;
export const MAX_STRENGTH = 32;

// Stroke presets and the blur or pixelate strength; the popover stays open for every change.
export function StrokePopover({ stroke, strength, onStroke, onStrength }: StrokePopoverProps) {
    return (
        <div className="flex flex-col gap-2">
            <div className="glass-inset grid grid-cols-3 gap-0.5 rounded-full p-0.5">
                {strokePresets.map((preset) => (
                    <button
                        key={preset.label}
                        type="button"
                        aria-pressed={preset.value === stroke}
                        className={`h-7 rounded-full font-semibold text-white transition-all ${
                            preset.value === stroke ? "glass-selected" : "hover:bg-white/10"
                        }`}
                        onClick={() => onStroke(preset.value)}
                    >
                        {preset.label}
                    </button>
                ))}
            </div>
            <span className="text-white/75">Blur / pixelate strength</span>
            <input
                type="range"
                aria-label="Blur / pixelate strength"
                className="w-full"
                min={MIN_STRENGTH}
                max={MAX_STRENGTH}
                step={1}
                value={strength}
                onChange={(event) => onStrength(Number(event.target.value))}
            />
        </div>
    );
}
