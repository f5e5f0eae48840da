import type { PinAction } from "../bridge/types";
import { placePinMenu, type MenuAnchor } from "./menu";
import { PinMenuItem } from "./PinMenuItem";

export interface PinMenuProps {
    anchor: MenuAnchor;
    onAction: (action: PinAction) => void;
    onClose: () => void;
}

// The context menu of a pin window. Its rows only report what was chosen: the click that chose it
// travels on to the view's root, which closes the menu.
export function PinMenu({ anchor, onAction, onClose }: PinMenuProps) {
    const { left, top } = placePinMenu(anchor, window.innerWidth, window.innerHeight);
    return (
        <div
            className="glass absolute z-10 min-w-32 rounded-xl p-1 text-sm text-white"
            style={{ left, top }}
            // A press in the menu is no press on the pin: it must never start moving the window.
            onMouseDown={(event) => event.stopPropagation()}
        >
            <PinMenuItem onClick={() => onAction("copy")}>Copy</PinMenuItem>
            <PinMenuItem onClick={() => onAction("save")}>Save</PinMenuItem>
            <PinMenuItem onClick={() => onAction("save_as")}>Save as…</PinMenuItem>
            <div className="my-1 h-px bg-white/10" />
            <PinMenuItem onClick={onClose}>Close</PinMenuItem>
        </div>
    );
}
