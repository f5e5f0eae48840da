import type { ReactNode } from "react";

export interface PinMenuItemProps {
    onClick: () => void;
    children: ReactNode;
}

// One row of the pin's context menu.
export function PinMenuItem({ onClick, children }: PinMenuItemProps) {
    return (
        <button
            type="button"
            className="block w-full rounded-lg px-3 py-1.5 text-left hover:bg-white/15"
            onClick={onClick}
        >
            {children}
        </button>
    );
}
