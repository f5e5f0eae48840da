import type { LucideIcon } from "lucide-react";

export interface GlassButtonProps {
    icon: LucideIcon;
    // Both the tooltip and the accessible name.
    title: string;
    active?: boolean;
    disabled?: boolean;
    size?: number;
    iconSize?: number;
    onClick: () => void;
}

// A round translucent button holding one white icon. Disabled buttons fade and neither light up nor
// shrink under the pointer (the glass classes skip disabled buttons).
export function GlassButton({
    icon: Icon,
    title,
    active = false,
    disabled = false,
    size = 28,
    iconSize = 15,
    onClick,
}: GlassButtonProps) {
    return (
        <button
            type="button"
            title={title}
            aria-label={title}
            aria-pressed={active || undefined}
            disabled={disabled}
            className={`${active ? "glass-selected" : "glass-btn"} flex shrink-0 items-center justify-center rounded-full transition-all${disabled ? " opacity-30" : ""}`}
            style={{ width: size, height: size }}
            onClick={onClick}
        >
            <Icon size={iconSize} strokeWidth={2} color="white" aria-hidden="true" />
        </button>
    );
}
