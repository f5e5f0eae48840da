// The pin's context menu opens at the pointer but keeps its left edge this far from the window's
// right edge and its top edge this far from the bottom, so that in a big enough pin it is never
// cut off. A small pin still shows it partly outside: the window does not grow for it.
export const pinMenuRightRoom = 136;
export const pinMenuBottomRoom = 140;

export interface MenuAnchor {
    x: number;
    y: number;
}

export interface MenuPlacement {
    left: number;
    top: number;
}

export function placePinMenu(anchor: MenuAnchor, viewWidth: number, viewHeight: number): MenuPlacement {
    return {
        left: Math.min(anchor.x, viewWidth - pinMenuRightRoom),
        top: Math.min(anchor.y, viewHeight - pinMenuBottomRoom),
    };
}
