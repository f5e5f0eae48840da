// The wheel as the overlay view plugs it in: on only while a selection exists and no text editor is
// open, adjusting the tool until a scene reports a shape under the pointer, with the hint on top.

import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useImperativeHandle } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FrameInfo } from "../../src/bridge/types";
import { annotationStore } from "../../src/editor/store";
import { chromePlugin } from "../../src/overlay/chrome";
import type { AnnotationStageProps, OverlayPlugins, SceneStage } from "../../src/overlay/plugins";
import { OverlayPluginsContext, OverlayView } from "../../src/views/OverlayView";
import { wheelHintStore, wheelPlugin } from "../../src/wheel";
import { fakeShell } from "../fakeShell";
import { shape } from "../editor/shapes";
import { stubFrameCanvas } from "../canvasStub";

const info = {
    imageUrl: "frame/overlay-0",
    imageW: 4,
    imageH: 2,
    scaleFactor: 1,
    logicalW: 1024,
    logicalH: 768,
    isPrimary: true,
    mode: "area",
    windows: [],
    settings: { defaultColor: "#0A84FF", defaultStroke: 4, showSizeLabel: true, afterCaptureDefault: "copy" },
} as unknown as FrameInfo;

async function settle() {
    for (let i = 0; i < 3; i++) {
        await act(async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
        });
    }
}

async function mount(): Promise<HTMLElement> {
    window.__SHELL__ = fakeShell("overlay-0", (call) => {
        if (call.cmd === "get_frame_info") return info;
        if (call.cmd === "plugin:event|listen") return 1;
        return null;
    });
    vi.stubGlobal(
        "fetch",
        vi.fn(async () => new Response(new Uint8Array(4 * 2 * 4), { status: 200 })),
    );
    await act(async () => {
        render(
            <OverlayPluginsContext value={plugins}>
                <OverlayView />
            </OverlayPluginsContext>,
        );
    });
    await settle();
    return screen.getByTestId("overlay-root");
}

function select(root: HTMLElement) {
    fireEvent.pointerDown(root, { clientX: 200, clientY: 150, button: 0, pointerId: 1 });
    fireEvent.pointerMove(root, { clientX: 500, clientY: 350, pointerId: 1 });
    fireEvent.pointerUp(root, { clientX: 500, clientY: 350, pointerId: 1 });
}

// The plug-ins the next mount hands the view.
let plugins: OverlayPlugins;

const label = () => screen.queryByTestId("wheel-hint-label")?.textContent ?? null;

beforeEach(() => {
    stubFrameCanvas();
    localStorage.clear();
    annotationStore.reset();
    annotationStore.setStroke(4);
    // jsdom has no canvas for a real scene: with none, the hit test finds nothing.
    plugins = { scene: null, chrome: chromePlugin, wheel: wheelPlugin };
});

afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
    window.__SHELL__ = undefined;
});

describe("the wheel in the overlay", () => {
    it("changes the tool's stroke over a selection and shows the hint at the pointer", async () => {
        const root = await mount();
        select(root);
        act(() => annotationStore.setTool("rect"));
        fireEvent.wheel(root, { deltaY: 100, clientX: 640, clientY: 480 });
        expect(annotationStore.getState().stroke).toBe(7);
        expect(label()).toBe("7 px");
        const hint = screen.getByTestId("wheel-hint");
        expect([hint.style.left, hint.style.top]).toEqual(["640px", "480px"]);
        // The hint lies over the chrome.
        expect(hint.compareDocumentPosition(screen.getByTestId("tool-palette"))).toBe(Node.DOCUMENT_POSITION_PRECEDING);
    });

    it("ignores the wheel without a selection", async () => {
        const root = await mount();
        act(() => annotationStore.setTool("rect"));
        fireEvent.wheel(root, { deltaY: 100 });
        expect(annotationStore.getState().stroke).toBe(4);
        expect(label()).toBeNull();
    });

    it("takes the hint down 900 ms after the last turn, and at once when the view goes away", async () => {
        const root = await mount();
        select(root);
        vi.useFakeTimers();
        act(() => annotationStore.setTool("blur"));
        fireEvent.wheel(root, { deltaY: -100 });
        expect(label()).toBe("Strength 9");
        act(() => vi.advanceTimersByTime(900));
        expect(label()).toBeNull();

        fireEvent.wheel(root, { deltaY: -100 });
        expect(label()).toBe("Strength 6");
        cleanup();
        expect(wheelHintStore.getState().hint).toBeNull();
        expect(vi.getTimerCount()).toBe(0);
    });
});

describe("the wheel over a shape the scene reports", () => {
    const step = shape("marker-1", "step", { stroke: 4, x: 20, y: 30 });
    // A stage whose every point lies on the step marker.
    const node = { id: () => step.id, getParent: () => null };
    const stage: SceneStage = { getIntersection: () => node as never };

    // Its button stands for a click of the text tool.
    function FakeStage({ stageRef, onTextRequest }: AnnotationStageProps) {
        useImperativeHandle(stageRef, () => stage);
        return <button data-testid="scene" onClick={() => onTextRequest({ x: 10, y: 20 })} />;
    }

    beforeEach(() => {
        plugins.scene = { AnnotationStage: FakeStage, exportAnnotatedPng: async () => new Uint8Array() };
    });

    it("adjusts the shape under the pointer rather than the tool, as one undo step", async () => {
        const root = await mount();
        select(root);
        act(() => {
            annotationStore.setTool("pen");
            annotationStore.add(step);
        });
        fireEvent.wheel(root, { deltaY: 100, clientX: 260, clientY: 200 });
        fireEvent.wheel(root, { deltaY: 100, clientX: 260, clientY: 200 });
        expect(annotationStore.getState().annotations[0].stroke).toBe(10);
        expect(annotationStore.getState().stroke).toBe(4);
        expect(label()).toBe("10 px");
        act(() => annotationStore.undo());
        expect(annotationStore.getState().annotations[0].stroke).toBe(4);
    });

    it("ignores the wheel while the text editor is open", async () => {
        const root = await mount();
        select(root);
        act(() => {
            annotationStore.setTool("text");
            annotationStore.add(step);
        });
        fireEvent.click(screen.getByTestId("scene"));
        expect(screen.getByTestId("text-editor")).toBeTruthy();
        fireEvent.wheel(root, { deltaY: 100 });
        expect(annotationStore.getState().annotations[0].stroke).toBe(4);
        expect(annotationStore.getState().stroke).toBe(4);
        expect(label()).toBeNull();
    });
});
