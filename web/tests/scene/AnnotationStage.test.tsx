import { act, cleanup, render } from "@testing-library/react";
import type Konva from "konva";
import { createRef, type ReactNode, type RefObject } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SceneStage } from "../../src/overlay/plugins";
import { annotationStore } from "../../src/editor/store";
import { AnnotationStage } from "../../src/scene";
import { shape } from "../editor/shapes";
import { fakeShell, loggedErrors } from "../fakeShell";
import { stubKonvaCanvas } from "./konvaCanvas";

afterEach(() => {
    cleanup();
    annotationStore.reset();
    vi.restoreAllMocks();
    window.__SHELL__ = undefined;
});

// The scene over a selection at (x, 20) of w by h, at scale 1, handing its stage to stageRef.
function scene(stageRef: RefObject<SceneStage | null>, x = 10, w = 100, h = 50): ReactNode {
    return (
        <AnnotationStage
            x={x}
            y={20}
            w={w}
            h={h}
            scale={1}
            frame={document.createElement("canvas")}
            onTextRequest={() => {}}
            stageRef={stageRef}
        />
    );
}

describe("a scene that cannot draw", () => {
    it("renders nothing, hands over no stage and logs why, leaving the page alive", async () => {
        const shell = fakeShell("overlay-0");
        window.__SHELL__ = shell;
        // No 2-D context at all: Konva cannot make its canvases.
        vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
        vi.spyOn(console, "error").mockImplementation(() => {});
        const stageRef = createRef<SceneStage | null>();

        let container!: HTMLElement;
        await act(async () => {
            ({ container } = render(<div data-testid="page">{scene(stageRef)}</div>));
        });

        expect(container.querySelector("[data-testid=page]")?.innerHTML).toBe("");
        expect(stageRef.current ?? null).toBeNull();
        const errors = loggedErrors(shell);
        expect(errors).toHaveLength(1);
        expect(errors[0]).toMatch(/^annotation scene failed: .+/);
    });
});

describe("the scene's copy of the frame under the selection", () => {
    // The page shows the frame under the selection: the scene's own copy would be painted over it
    // again on every move of the selection.
    it.each([
        ["no shapes: left to the page", [], false],
        [
            "shapes that paint over the frame: left to the page",
            [shape("r", "rect", { w: 20, h: 10 }), shape("b", "blur", { w: 20, h: 10 })],
            false,
        ],
        [
            "a marker, which multiplies with it: drawn",
            [shape("r", "rect", { w: 20, h: 10 }), shape("m", "marker", { points: [0, 0, 9, 9] })],
            true,
        ],
    ])("with %s", (_, shapes, drawn) => {
        stubKonvaCanvas();
        for (const added of shapes) annotationStore.add(added);
        const stageRef = createRef<SceneStage | null>();
        act(() => {
            render(scene(stageRef));
        });
        const stage = stageRef.current as unknown as Konva.Stage;
        expect(stage.findOne(".background")?.visible()).toBe(drawn);
    });
});

describe("filter regions while the selection is dragged", () => {
    it("are filtered on a coarser bitmap while it moves, and at the frame's resolution once it rests", () => {
        vi.useFakeTimers();
        try {
            const reads = stubKonvaCanvas();
            annotationStore.add(shape("b", "blur", { x: 10, y: 10, w: 300, h: 200, strength: 12 }));
            const stageRef = createRef<SceneStage | null>();
            let rerender!: (ui: ReactNode) => void;
            act(() => {
                ({ rerender } = render(scene(stageRef, 10, 400, 300)));
            });
            const layer = (stageRef.current as unknown as Konva.Stage).getLayers()[0];
            layer.draw();
            // 300 + 2 × 24 by 200 + 2 × 24
            expect(reads.sizes).toEqual([[348, 248]]);

            for (const x of [20, 30, 40]) {
                act(() => rerender(scene(stageRef, x, 400, 300)));
                layer.draw();
            }
            expect(reads.sizes.slice(1).every(([width]) => width < 348 / 2)).toBe(true);
            expect(reads.sizes).toHaveLength(4);

            act(() => vi.advanceTimersByTime(200));
            layer.draw();
            expect(reads.sizes.at(-1)).toEqual([348, 248]);
            expect(reads.sizes).toHaveLength(5);
        } finally {
            vi.useRealTimers();
        }
    });
});

describe("the shape being drawn", () => {
    // The page repaints whatever part of a canvas is drawn on: each move of a draft must touch its
    // own box alone, never the whole selection's canvas.
    it("is drawn on a canvas of its own, cleared only where it was, with the shapes' canvas left alone", () => {
        const reads = stubKonvaCanvas();
        annotationStore.add(shape("r", "rect", { x: 5, y: 5, w: 20, h: 20 }));
        annotationStore.setTool("rect");
        const stageRef = createRef<SceneStage | null>();
        act(() => {
            render(scene(stageRef, 10, 400, 300));
        });
        const stage = stageRef.current as unknown as Konva.Stage;
        const [shapes, drafts] = stage.getLayers();
        shapes.draw();
        drafts.draw();
        const pointer = (type: string, x: number, y: number) =>
            act(() => {
                stage.content.dispatchEvent(
                    new PointerEvent(type, { clientX: x, clientY: y, pointerId: 1, button: 0, bubbles: true }),
                );
            });
        const shapesDrawn = vi.spyOn(shapes, "batchDraw");
        pointer("pointerdown", 100, 100);
        const clearsBefore = reads.clears.length;
        for (const [x, y] of [
            [150, 130],
            [200, 160],
        ]) {
            pointer("pointermove", x, y);
            drafts.draw();
        }
        const clears = reads.clears.slice(clearsBefore);
        expect(clears.every(({ canvas }) => canvas === drafts.getCanvas()._canvas)).toBe(true);
        // Before the second move's draw: the rectangle as the first move left it, from (100, 100)
        // to (150, 130), with its stroke of 4 and two pixels of anti-aliasing around.
        expect(clears.map(({ rect }) => rect)).toEqual([[96, 96, 58, 38]]);
        expect(shapesDrawn).not.toHaveBeenCalled();

        pointer("pointerup", 200, 160);
        expect(annotationStore.getState().annotations).toHaveLength(2);
    });
});
