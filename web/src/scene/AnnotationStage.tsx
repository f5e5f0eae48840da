// The annotation scene laid over the selection: the frame cropped to the selection, every shape of
// the editor store, the shape being drawn and a transformer on the selected shape. Stage positions
// are relative to the selection's top-left corner, like the shapes themselves.

import type Konva from "konva";
import {
    Component,
    useCallback,
    useEffect,
    useLayoutEffect,
    useMemo,
    useRef,
    useState,
    useSyncExternalStore,
    type ReactNode,
    type Ref,
    type RefObject,
} from "react";
import { Image as KonvaImage, Layer, Stage, Transformer } from "react-konva";
import { errorText } from "../bridge/errorText";
import { isDrawTool, type Annotation } from "../editor/annotation";
import { extendDraft, finishDraft } from "../editor/draft";
import { annotationStore } from "../editor/store";
import type { Point } from "../geometry";
import type { AnnotationStageProps, SceneStage } from "../overlay/plugins";
import { logError } from "../shell";
import { AnnotationNode } from "./AnnotationNode";
import { BACKGROUND_NAME, blendsWithBackground, type NodeHandlers } from "./nodes";
import { dragEndPatch, stageCursor, stagePress, stageTakesPointer, transformEndPatch } from "./pointer";

export { BACKGROUND_NAME } from "./nodes";
export const TRANSFORMER_NAME = "transformer";

const transformerBorderDash = [4, 3];

function assignRef<T>(ref: Ref<T> | undefined, value: T): void {
    if (typeof ref === "function") ref(value);
    else if (ref) (ref as RefObject<T>).current = value;
}

// Anchors and the rotater are children of the transformer.
function partOfTransformer(node: Konva.Node): boolean {
    return node.getParent()?.getClassName() === "Transformer";
}

// The draft is drawn only: it takes no pointer, so hit tests while drawing look through it.
const draftHandlers: NodeHandlers = { listening: false };

function shapeNamed(id: string): Annotation | undefined {
    return annotationStore.getState().annotations.find((annotation) => annotation.id === id);
}

// What a shape's node does with the select tool: a press selects it, a drag or a transformer
// gesture is written back to the store as one undo step when it ends.
function shapeHandlers(id: string, draggable: boolean): NodeHandlers {
    const store = annotationStore;
    return {
        id,
        draggable,
        onPointerDown(event) {
            if (store.getState().tool !== "select") return;
            store.select(id);
            // Taken here, so that the stage does not clear the selection again.
            event.cancelBubble = true;
        },
        onDragEnd(event) {
            const shape = shapeNamed(id);
            if (!shape || event.target !== event.currentTarget) return;
            store.update(id, dragEndPatch(shape, event.target.position()));
        },
        onTransformEnd(event) {
            const shape = shapeNamed(id);
            const node = event.target;
            if (!shape || node !== event.currentTarget) return;
            const end = transformEndPatch(shape, {
                x: node.x(),
                y: node.y(),
                rotation: node.rotation(),
                scaleX: node.scaleX(),
                scaleY: node.scaleY(),
            });
            if (end.resetScale) node.scale({ x: 1, y: 1 });
            store.update(id, end.patch);
        },
    };
}

// The page repaints the part of a canvas that was drawn on, and a layer clears its whole canvas
// before each draw. The shape being drawn changes with every pointer move, so it gets a canvas of
// its own that is cleared only where the shape was: a move repaints the shape's old and new box
// instead of the whole selection.
const DRAFT_EDGE = 2; // anti-aliasing beyond a shape's measured box

function DraftLayer({ children }: { children: ReactNode }) {
    const ref = useRef<Konva.Layer>(null);
    useLayoutEffect(() => {
        const layer = ref.current;
        if (!layer) return;
        let drawn: { x: number; y: number; width: number; height: number } | null = null;
        const clearDrawn = () => {
            if (drawn) layer.getContext().clear(drawn);
        };
        const measureDrawn = () => {
            const box = layer.getClientRect({ relativeTo: layer });
            if (box.width === 0 && box.height === 0) {
                drawn = null;
                return;
            }
            const x = Math.floor(box.x) - DRAFT_EDGE;
            const y = Math.floor(box.y) - DRAFT_EDGE;
            drawn = {
                x,
                y,
                width: Math.ceil(box.x + box.width) + DRAFT_EDGE - x,
                height: Math.ceil(box.y + box.height) + DRAFT_EDGE - y,
            };
        };
        layer.on("beforeDraw", clearDrawn);
        layer.on("draw", measureDrawn);
        return () => {
            layer.off("beforeDraw", clearDrawn);
            layer.off("draw", measureDrawn);
        };
    }, []);
    return (
        <Layer ref={ref} listening={false} clearBeforeDraw={false}>
            {children}
        </Layer>
    );
}

// How long the selection stays at one place before its filter regions count as at rest again.
const SETTLE_MS = 150;

// Whether the selection's origin changed within the last SETTLE_MS: true from the very render that
// moves it, so that no region is made at full cost for one frame of a drag.
function useMoving(origin: Point): boolean {
    const [last, setLast] = useState(origin);
    const [moving, setMoving] = useState(false);
    if (last !== origin) {
        setLast(origin);
        setMoving(true);
    }
    useEffect(() => {
        if (!moving) return;
        const timer = window.setTimeout(() => setMoving(false), SETTLE_MS);
        return () => window.clearTimeout(timer);
    }, [moving, last]);
    return moving;
}

interface SelectionTransformerProps {
    selectedId: string | null;
    annotations: readonly Annotation[];
    selecting: boolean;
}

// Frames the selected shape while the select tool is in use. The node is looked up right after the
// shapes have been committed (before a frame can show the transformer on a removed shape), and the
// layer is drawn once at the next frame however many changes came in.
function SelectionTransformer({ selectedId, annotations, selecting }: SelectionTransformerProps) {
    const ref = useRef<Konva.Transformer>(null);
    useLayoutEffect(() => {
        const transformer = ref.current;
        const layer = transformer?.getLayer();
        if (!transformer || !layer) return;
        const node =
            selecting && selectedId !== null
                ? layer.findOne((candidate: Konva.Node) => candidate !== transformer && candidate.id() === selectedId)
                : undefined;
        transformer.nodes(node ? [node] : []);
        // A shape redrawn with a new size (an undo, a region's box) keeps its node: measure it again.
        transformer.forceUpdate();
        layer.batchDraw();
    }, [selectedId, annotations, selecting]);
    return (
        <Transformer
            ref={ref}
            name={TRANSFORMER_NAME}
            rotateEnabled
            keepRatio={false}
            borderStroke="rgba(255,255,255,0.9)"
            borderDash={transformerBorderDash}
            anchorSize={8}
            anchorCornerRadius={5}
            anchorStroke="#9a9aa2"
            ignoreStroke
        />
    );
}

// A scene that cannot draw (no canvas, a failing node) must not take the overlay down with it: the
// view still selects, finishes without an image (the native side crops its own frame) and cancels.
class SceneBoundary extends Component<{ children: ReactNode }, { failed: boolean }> {
    state = { failed: false };

    static getDerivedStateFromError() {
        return { failed: true };
    }

    componentDidCatch(error: unknown) {
        logError(`annotation scene failed: ${errorText(error)}`);
    }

    render() {
        return this.state.failed ? null : this.props.children;
    }
}

export function AnnotationStage(props: AnnotationStageProps) {
    return (
        <SceneBoundary>
            <Scene {...props} />
        </SceneBoundary>
    );
}

function Scene({ x, y, w, h, scale, frame, onTextRequest, stageRef }: AnnotationStageProps) {
    const store = annotationStore;
    const { tool, annotations, selectedId } = useSyncExternalStore(store.subscribe, store.getState);
    // The shape being drawn; the ref is what the pointer handlers read, since moves can come faster
    // than renders.
    const [draft, setDraftState] = useState<Annotation | null>(null);
    const draftRef = useRef<Annotation | null>(null);
    const selection = useMemo(() => ({ x, y }), [x, y]);
    const selectionMoving = useMoving(selection);

    const setDraft = (next: Annotation | null) => {
        draftRef.current = next;
        setDraftState(next);
    };

    const stagePoint = (event: Konva.KonvaEventObject<PointerEvent>) =>
        event.target.getStage()?.getPointerPosition() ?? null;

    const onPointerDown = (event: Konva.KonvaEventObject<PointerEvent>) => {
        const target = event.target;
        const stage = target.getStage();
        // The overlay would take a press beside every shape for the start of a selection move; a
        // press on the transformer's anchors belongs to the transformer alone.
        if (partOfTransformer(target)) event.evt.stopPropagation();
        const state = store.getState();
        const onBackground = target === stage || target.name() === BACKGROUND_NAME;
        const press = stagePress(state.tool, stagePoint(event), onBackground, state);
        switch (press.kind) {
            case "deselect":
                store.select(null);
                break;
            case "text":
                onTextRequest(press.point);
                break;
            case "step":
                store.add(press.shape);
                break;
            case "draft":
                setDraft(press.draft);
                // The drag goes on when the pointer leaves the selection; its release must still
                // end the draft.
                try {
                    stage?.content.setPointerCapture(event.evt.pointerId);
                } catch {
                    // a pointer already released cannot be captured; its release ends the draft
                }
                break;
            case "none":
                break;
        }
    };

    const onPointerMove = (event: Konva.KonvaEventObject<PointerEvent>) => {
        const current = draftRef.current;
        const point = stagePoint(event);
        if (!current || !point) return;
        setDraft(extendDraft(current, point, event.evt.shiftKey));
    };

    const onPointerUp = () => {
        const current = draftRef.current;
        if (!current) return;
        setDraft(null);
        const shape = finishDraft(current);
        if (shape) store.add(shape);
    };

    // A press with the text tool must not take the focus from an open text editor: the overlay
    // commits it and opens the next one itself.
    const onMouseDown = (event: Konva.KonvaEventObject<MouseEvent>) => {
        if (store.getState().tool === "text") event.evt.preventDefault();
    };

    // One handler object per shape for as long as the tool stays, so that the moves of a draft
    // redraw the draft alone and leave the other shapes' nodes as they are.
    // A new tool starts a new cache, so the tool is its dependency though the map does not read it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    const handlerCache = useMemo(() => new Map<string, NodeHandlers>(), [tool]);
    const handlersFor = (id: string): NodeHandlers => {
        let handlers = handlerCache.get(id);
        if (!handlers) {
            handlers = shapeHandlers(id, tool === "select");
            // Filling a cache during render: a render thrown away leaves only handlers nobody uses.
            // eslint-disable-next-line react-hooks/immutability
            handlerCache.set(id, handlers);
        }
        return handlers;
    };

    // The page shows the frame under the selection already: the scene draws its own copy (on every
    // move of the selection) only for a shape that blends with it. The export always renders it.
    const draftBlends = draft !== null && blendsWithBackground(draft);
    const backgroundShown = draftBlends || annotations.some(blendsWithBackground);
    const draftNode = draft && (
        <AnnotationNode
            annotation={draft}
            annotations={annotations}
            selection={selection}
            scale={scale}
            frame={frame}
            handlers={draftHandlers}
            moving
        />
    );

    const setStage = useCallback(
        (stage: Konva.Stage | null) => assignRef<SceneStage | null>(stageRef, stage),
        [stageRef],
    );

    return (
        <Stage
            ref={setStage}
            width={w}
            height={h}
            style={{
                position: "absolute",
                left: x,
                top: y,
                width: w,
                height: h,
                pointerEvents: stageTakesPointer(tool) ? "auto" : "none",
                cursor: stageCursor(tool),
            }}
            onPointerDown={onPointerDown}
            onPointerMove={onPointerMove}
            onPointerUp={onPointerUp}
            onPointerCancel={() => setDraft(null)}
            onMouseDown={onMouseDown}
        >
            <Layer>
                <KonvaImage
                    name={BACKGROUND_NAME}
                    visible={backgroundShown}
                    image={frame}
                    x={0}
                    y={0}
                    width={w}
                    height={h}
                    cropX={x * scale}
                    cropY={y * scale}
                    cropWidth={w * scale}
                    cropHeight={h * scale}
                />
                {annotations.map((annotation) => (
                    <AnnotationNode
                        key={annotation.id}
                        annotation={annotation}
                        annotations={annotations}
                        selection={selection}
                        scale={scale}
                        frame={frame}
                        handlers={handlersFor(annotation.id)}
                        moving={selectionMoving}
                    />
                ))}
                {/* A marker blends with the shapes under it, so it is drawn among them. */}
                {draftBlends && draftNode}
                <SelectionTransformer selectedId={selectedId} annotations={annotations} selecting={tool === "select"} />
            </Layer>
            {/* Above the transformer, which frames nothing while a drawing tool is in use. Ready
                with the tool, so that a press does not wait for a new canvas. */}
            {(isDrawTool(tool) || (draft && !draftBlends)) && <DraftLayer>{!draftBlends && draftNode}</DraftLayer>}
        </Stage>
    );
}
