// The overlay over one monitor during an area or window capture: the frozen frame, the selection
// drawn on it, and the finishing keys. The rules live in the overlay model (selection, keyboard,
// text editor, finish); this view wires the page's input and the shell to them.

import {
    createContext,
    useContext,
    useEffect,
    useRef,
    useState,
    useSyncExternalStore,
    type PointerEvent as ReactPointerEvent,
} from "react";
import { backend, CanvasHost, errorText, loadRawImage, type FrameInfo, type WindowInfo } from "../bridge";
import { annotationStore, applySettingsDefaults } from "../editor/store";
import type { Point, Size } from "../geometry";
import { GlassBackdrop } from "../glass/GlassBackdrop";
import { useFrost } from "../glass/useFrost";
import { DIM, DimMask } from "../overlay/components/DimMask";
import { ErrorBanner } from "../overlay/components/ErrorBanner";
import { HoveredWindowBox } from "../overlay/components/HoveredWindowBox";
import { SelectionFrame } from "../overlay/components/SelectionFrame";
import { StartHint } from "../overlay/components/StartHint";
import { TextEditorInput } from "../overlay/components/TextEditorInput";
import { finishSelection } from "../overlay/finish";
import { dimRects, hitAnnotation, labelWidth, SIZE_LABEL_HEIGHT, type HandleId } from "../overlay/geometry";
import { overlayKeyMap, runOverlayCommand } from "../overlay/keyboard";
import type { FinishAction, OverlayPlugins, SceneStage } from "../overlay/plugins";
import {
    annotationStageShown,
    chromeShown,
    clearSelection,
    initialSelectionState,
    nudgeSelection,
    overlayActivated,
    pointerMove,
    pointerRelease,
    pressOnHandle,
    pressOnView,
    selectionFrameInteractive,
    setSpaceHeld,
    sizeLabelText,
    startHintText,
    viewCursor,
    wheelEnabled,
    type SelectionEffect,
    type SelectionState,
} from "../overlay/selection";
import { TextEditorSlot, type TextDraft } from "../overlay/textEditor";
import { currentLabel, emit, listen, logError, logInfo, type UnlistenFn } from "../shell";

export const overlayActivatedEvent = "overlay-activated";

// The scene, chrome and wheel the view plugs in. The page provides its own (main.tsx); without a
// provider the view has none.
export const OverlayPluginsContext = createContext<OverlayPlugins>({ scene: null, chrome: null, wheel: null });

const noPanel: Size = { w: 0, h: 0 };

function innerSize(): Size {
    return { w: window.innerWidth, h: window.innerHeight };
}

// The window's inner size, followed through every resize.
function useViewSize(): Size {
    const [size, setSize] = useState(innerSize);
    useEffect(() => {
        const update = () => setSize(innerSize());
        window.addEventListener("resize", update);
        return () => window.removeEventListener("resize", update);
    }, []);
    return size;
}

function pointOf(event: { clientX: number; clientY: number }): Point {
    return { x: event.clientX, y: event.clientY };
}

export function OverlayView() {
    const { scene, chrome, wheel } = useContext(OverlayPluginsContext);
    const store = annotationStore;
    const editor = useSyncExternalStore(store.subscribe, store.getState);
    const [label] = useState(currentLabel);
    const view = useViewSize();
    const [frameInfo, setFrameInfo] = useState<FrameInfo | null>(null);
    const [frame, setFrame] = useState<HTMLCanvasElement | null>(null);
    const frost = useFrost(frame, frameInfo && { w: frameInfo.logicalW, h: frameInfo.logicalH });
    const [banner, setBanner] = useState<string | null>(null);
    const [busy, setBusyState] = useState(false);
    const [selectionState, setSelectionState] = useState(initialSelectionState<WindowInfo>);
    const [draft, setDraft] = useState<TextDraft | null>(null);
    const [textEditor] = useState(() => new TextEditorSlot(store, setDraft));
    const rootRef = useRef<HTMLDivElement>(null);
    const stageRef = useRef<SceneStage | null>(null);

    // The selection and the busy flag are also kept in refs, which the handlers read and write: two
    // pointer moves, or two finishing keys, can come in before the view re-renders, and the second
    // must see what the first left rather than its render's stale copy. The overlay-activated
    // listener, registered once, reads the selection there too.
    const selectionRef = useRef(selectionState);
    const busyRef = useRef(false);

    const scale = frameInfo?.scaleFactor ?? window.devicePixelRatio;
    const windowMode = frameInfo?.mode === "window";
    const { selection, drag } = selectionState;

    const setSelection = (next: SelectionState<WindowInfo>) => {
        if (next === selectionRef.current) return;
        selectionRef.current = next;
        setSelectionState(next);
    };

    const setBusy = (value: boolean) => {
        busyRef.current = value;
        setBusyState(value);
    };

    const runEffects = (effects: readonly SelectionEffect[], pointerId?: number) => {
        for (const effect of effects) {
            switch (effect) {
                case "commitText":
                    textEditor.commit();
                    break;
                case "closeTextEditor":
                    textEditor.close();
                    break;
                case "resetStore":
                    store.reset();
                    break;
                case "emitActivated":
                    emit(overlayActivatedEvent, label).catch(() => {});
                    break;
                case "capturePointer":
                    if (pointerId === undefined) break;
                    try {
                        rootRef.current?.setPointerCapture?.(pointerId);
                    } catch {
                        // A pointer that is already up cannot be captured; its drag ends on its own.
                    }
                    break;
            }
        }
    };

    const hit = (point: Point): string | null => {
        const ids = new Set(store.getState().annotations.map((annotation) => annotation.id));
        return hitAnnotation(point, scene ? stageRef.current : null, selectionRef.current.selection, ids);
    };

    const pickableWindows = (): readonly WindowInfo[] | null => (windowMode ? frameInfo.windows : null);

    const finish = (action: FinishAction) => {
        void finishSelection<SceneStage>(action, {
            selection: selectionRef.current.selection,
            isBusy: () => busyRef.current,
            scale,
            annotationCount: store.getState().annotations.length,
            stage: scene ? stageRef.current : null,
            setBusy,
            exportPng: (stage, rect, factor) =>
                scene ? scene.exportAnnotatedPng(stage, rect, factor) : Promise.reject(new Error("No scene")),
            finishCapture: (rect, finishAction, png) => backend.finishCapture(rect, finishAction, png),
            errorText,
            logError,
            showBanner: setBanner,
        });
    };

    const cancel = () => {
        backend.cancelCapture().catch(() => {});
    };

    // Start-up: the frame information, then the frame itself; the native side shows the window once
    // the page reports ready (or on its own after a while).
    useEffect(() => {
        let live = true;
        let readyTimer: number | undefined;
        (async () => {
            try {
                // A page prepared ahead of a capture gets its answer once the capture has taken
                // place: the load is timed from there.
                const info = await backend.getFrameInfo();
                const started = performance.now();
                const canvas = await loadRawImage(info.imageUrl, info.imageW, info.imageH);
                logInfo(
                    `overlay ${label}: view=${window.innerWidth}x${window.innerHeight} ` +
                        `logical=${info.logicalW}x${info.logicalH} image=${canvas.width}x${canvas.height} ` +
                        `scale=${info.scaleFactor} load_ms=${Math.round(performance.now() - started)}`,
                );
                if (!live) return;
                setFrameInfo(info);
                setFrame(canvas);
                applySettingsDefaults(store, info.settings);
                // Only the primary monitor's overlay takes the keyboard; the others are just shown.
                readyTimer = window.setTimeout(() => {
                    backend.overlayReady(info.isPrimary).catch(() => {});
                }, 0);
            } catch (error) {
                if (!live) return;
                const text = errorText(error);
                logError(`overlay ${label} failed to load frame: ${text}`);
                setBanner(text);
                // Shown with the focus all the same: the user must be able to read it and press Escape.
                backend.overlayReady(true).catch(() => {});
            }
        })();
        return () => {
            live = false;
            window.clearTimeout(readyTimer);
        };
    }, [label, store]);

    // Another overlay began a selection: only one monitor holds one at a time.
    useEffect(() => {
        let live = true;
        let unlisten: UnlistenFn | null = null;
        listen<unknown>(overlayActivatedEvent, (event) => {
            const step = overlayActivated(selectionRef.current, event.payload, label);
            setSelection(step.state);
            runEffects(step.effects);
        })
            .then((stop) => {
                if (live) unlisten = stop;
                else void stop();
            })
            .catch(() => {});
        return () => {
            live = false;
            void unlisten?.();
        };
        // The handler reads only refs and objects that live as long as the view.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [label]);

    // The keyboard map, on the window so that it works wherever the focus is in the page. The listener
    // is added once and calls the handler of the latest render, through this ref.
    const onKey = useRef<(event: KeyboardEvent) => void>(() => {});
    // Written in render and read only by the listener, which runs after it.
    // eslint-disable-next-line react-hooks/refs
    onKey.current = (event: KeyboardEvent) => {
        const editorState = store.getState();
        const outcome = overlayKeyMap(
            {
                type: event.type === "keyup" ? "keyup" : "keydown",
                key: event.key,
                ctrlKey: event.ctrlKey,
                metaKey: event.metaKey,
                shiftKey: event.shiftKey,
                altKey: event.altKey,
            },
            {
                textEditorOpen: textEditor.isOpen,
                hasSelection: selectionRef.current.selection !== null,
                selectedId: editorState.selectedId,
                tool: editorState.tool,
                afterCaptureDefault: frameInfo?.settings.afterCaptureDefault ?? null,
            },
        );
        if (outcome.spaceHeld !== null) setSelection(setSpaceHeld(selectionRef.current, outcome.spaceHeld));
        if (outcome.preventDefault) event.preventDefault();
        if (!outcome.command) return;
        runOverlayCommand(outcome.command, {
            store,
            clearSelection: () => setSelection(clearSelection(selectionRef.current)),
            moveSelection: (dx, dy) => setSelection(nudgeSelection(selectionRef.current, dx, dy, view)),
            finish,
            cancel,
        });
    };
    useEffect(() => {
        const handler = (event: KeyboardEvent) => onKey.current(event);
        window.addEventListener("keydown", handler);
        window.addEventListener("keyup", handler);
        return () => {
            window.removeEventListener("keydown", handler);
            window.removeEventListener("keyup", handler);
        };
    }, []);

    useEffect(() => () => wheel?.dispose?.(), [wheel]);

    const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
        const state = store.getState();
        const step = pressOnView(selectionRef.current, {
            point: pointOf(event),
            button: event.button,
            busy: busyRef.current,
            tool: state.tool,
            textEditorOpen: textEditor.isOpen,
            hasAnnotations: state.annotations.length > 0,
            hitAnnotation: hit,
            windows: pickableWindows(),
        });
        setSelection(step.state);
        runEffects(step.effects, event.pointerId);
    };

    const onHandlePress = (handle: HandleId, event: ReactPointerEvent<HTMLElement>) => {
        event.stopPropagation();
        const step = pressOnHandle(selectionRef.current, handle, pointOf(event), busyRef.current);
        setSelection(step.state);
        runEffects(step.effects, event.pointerId);
    };

    const onPointerMove = (event: ReactPointerEvent<HTMLDivElement>) => {
        setSelection(pointerMove(selectionRef.current, pointOf(event), view, pickableWindows()));
    };

    const onPointerUp = () => {
        setSelection(pointerRelease(selectionRef.current, pickableWindows() !== null));
    };

    const labelText = sizeLabelText(selection, scale, frameInfo?.settings.showSizeLabel ?? true);
    const dragging = drag !== null;
    const layout =
        selection && chrome
            ? chrome.layoutOverlayChrome(
                  selection,
                  dragging ? noPanel : chrome.paletteSize,
                  dragging ? noPanel : chrome.actionBarSize,
                  { w: labelWidth(labelText ?? ""), h: SIZE_LABEL_HEIGHT },
                  view,
              )
            : null;
    // The hit test reads the stage and selection refs when a wheel event comes, not in render.
    // eslint-disable-next-line react-hooks/refs
    const wheelHandler = wheel?.wheelAdjust(wheelEnabled(selection !== null, busy, draft !== null), (x, y) =>
        hit({ x, y }),
    );
    const startHint = startHintText(selectionState, frameInfo?.isPrimary ?? false, frame !== null, windowMode);

    return (
        <div
            ref={rootRef}
            data-testid="overlay-root"
            className="fixed inset-0 overflow-hidden"
            style={{ cursor: viewCursor(selection !== null, editor.tool) }}
            onContextMenu={(event) => event.preventDefault()}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={onPointerUp}
            onWheel={wheelHandler ? (event) => wheelHandler(event.nativeEvent) : undefined}
        >
            {frame && <CanvasHost canvas={frame} />}
            {windowMode && !selection && selectionState.hoveredWindow && (
                <HoveredWindowBox rect={selectionState.hoveredWindow} />
            )}
            <DimMask selection={selection} frame={frame} />
            {scene && frame && annotationStageShown(selectionState, true) && selection && (
                <scene.AnnotationStage
                    x={selection.x}
                    y={selection.y}
                    w={selection.w}
                    h={selection.h}
                    scale={scale}
                    frame={frame}
                    onTextRequest={(point) => textEditor.open(point)}
                    stageRef={stageRef}
                />
            )}
            <GlassBackdrop frost={frost} shades={dimRects(selection, view)} shade={DIM}>
                {selection && (
                    <SelectionFrame
                        selection={selection}
                        labelText={labelText}
                        labelPosition={layout?.label ?? { x: selection.x, y: selection.y }}
                        interactive={selectionFrameInteractive(drag)}
                        onHandlePress={onHandlePress}
                    />
                )}
                {draft && selection && !dragging && (
                    <TextEditorInput
                        draft={draft}
                        selection={selection}
                        color={editor.color}
                        stroke={editor.stroke}
                        onChange={(value) => textEditor.setValue(value)}
                        onCommit={(id) => textEditor.commit(id)}
                        onClose={() => textEditor.close()}
                    />
                )}
                {chrome && layout && chromeShown(selectionState) && (
                    <chrome.OverlayChrome layout={layout} view={view} busy={busy} onAction={finish} onClose={cancel} />
                )}
                {wheel && <wheel.WheelHintLayer />}
                {startHint !== null && <StartHint text={startHint} />}
            </GlassBackdrop>
            {banner !== null && <ErrorBanner text={banner} onDismiss={() => setBanner(null)} />}
        </div>
    );
}
