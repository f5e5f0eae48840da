import { useEffect, useRef, useState, type MouseEvent, type WheelEvent } from "react";
import { backend } from "../bridge/backend";
import { CanvasHost } from "../bridge/CanvasHost";
import { errorText } from "../bridge/errorText";
import { GlassBackdrop } from "../glass/GlassBackdrop";
import { useFrost } from "../glass/useFrost";
import { loadRawImage } from "../bridge/scheme";
import type { PinAction } from "../bridge/types";
import type { MenuAnchor } from "../pin/menu";
import { PinMenu } from "../pin/PinMenu";
import { followPress } from "../pin/press";
import { nextPinZoom, zoomedPinSize, type PinSize } from "../pin/zoom";
import { logError } from "../shell/log";
import { setWindowSize, startDragging } from "../shell/window";

// The native side drops the pin and closes the window; there is nothing to show if it cannot.
function closePin(): void {
    backend.closePin().catch(() => {});
}

// A finished capture kept on screen. The window is the pin: the view stretches the image over it,
// and moving, zooming and closing all act on the window itself.
export function PinView() {
    const [image, setImage] = useState<HTMLCanvasElement | null>(null);
    const [menu, setMenu] = useState<MenuAnchor | null>(null);
    const [error, setError] = useState<string | null>(null);
    // Every zoom is relative to the size the window had when the view started.
    const [base] = useState<PinSize>(() => ({ width: window.innerWidth, height: window.innerHeight }));
    // The image fills the window, so its frosted copy is made for the window's first size; a zoom
    // stretches both alike.
    const frost = useFrost(image, { w: base.width, h: base.height });
    // Nothing renders the zoom; a ref keeps wheel events that come faster than renders in step.
    const zoom = useRef(1);
    // Stops following the press in progress, until it has moved far enough to be a drag or ended.
    const press = useRef<(() => void) | null>(null);

    useEffect(() => {
        let live = true;
        backend
            .getPinInfo()
            .then((info) => loadRawImage(info.imageUrl, info.width, info.height))
            .then(
                (canvas) => {
                    if (live) setImage(canvas);
                },
                (failure: unknown) => {
                    if (live) setError(errorText(failure));
                },
            );
        return () => {
            live = false;
        };
    }, []);

    useEffect(() => () => press.current?.(), []);

    useEffect(() => {
        const onKeyDown = (event: KeyboardEvent) => {
            if (event.key === "Escape") closePin();
        };
        window.addEventListener("keydown", onKeyDown);
        return () => window.removeEventListener("keydown", onKeyDown);
    }, []);

    const onWheel = (event: WheelEvent<HTMLDivElement>) => {
        zoom.current = nextPinZoom(zoom.current, event.deltaY);
        const { width, height } = zoomedPinSize(base, zoom.current);
        // The window manager may refuse the size; the zoom stays what the user asked for.
        setWindowSize(width, height).catch(() => {});
    };

    // The window manager takes the pointer for the whole move it is asked for, release included,
    // so handing it a press that is only a click would swallow that click and the second click of a
    // double-click with it. The move therefore starts once the held button has moved the pointer;
    // the shell begins it from the press itself, so the window still follows the pointer exactly.
    const onMouseDown = (event: MouseEvent<HTMLDivElement>) => {
        // With the menu open a press only ends the menu, through the click that follows it.
        if (event.button !== 0 || menu) return;
        press.current?.();
        press.current = followPress(window, { x: event.clientX, y: event.clientY }, () => {
            press.current = null;
            startDragging().catch((failure: unknown) => logError(`pin drag refused: ${errorText(failure)}`));
        });
    };

    const onContextMenu = (event: MouseEvent<HTMLDivElement>) => {
        event.preventDefault();
        setMenu({ x: event.clientX, y: event.clientY });
    };

    const runAction = (action: PinAction) => {
        setMenu(null);
        // Success shows nothing here: the native side tells of a copy or a save in a toast.
        backend.pinAction(action).catch((failure: unknown) => setError(errorText(failure)));
    };

    return (
        <div
            className="relative h-full w-full cursor-grab overflow-hidden after:pointer-events-none after:absolute after:inset-0 after:border after:border-white/50"
            onWheel={onWheel}
            onMouseDown={onMouseDown}
            onDoubleClick={closePin}
            onContextMenu={onContextMenu}
            onClick={() => setMenu(null)}
        >
            {image && <CanvasHost canvas={image} />}
            {error !== null && (
                <div className="absolute inset-x-0 top-0 bg-red-600 p-1 text-xs text-white">{error}</div>
            )}
            <GlassBackdrop frost={frost}>
                {menu && <PinMenu anchor={menu} onAction={runAction} onClose={closePin} />}
            </GlassBackdrop>
        </div>
    );
}
