import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useImperativeHandle } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FrameInfo, Settings, WindowInfo } from "../src/bridge/types";
import { annotationStore } from "../src/editor/store";
import type { AnnotationStageProps, OverlayPlugins, SceneStage } from "../src/overlay/plugins";
import { OverlayPluginsContext, OverlayView } from "../src/views/OverlayView";
import { fakeShell, type FakeShell, type RecordedCall } from "./fakeShell";
import { stubFrameCanvas } from "./canvasStub";
import { settingsRecord } from "./settingsRecord";

const settings: Settings = settingsRecord({ defaultColor: "#34C759", defaultStroke: 8 });

// A frame of 8 x 4 pixels for a window of jsdom's 1024 x 768: the image size only matters to the
// body length the page checks.
function frameInfo(overrides: Partial<FrameInfo> = {}, settingsOverrides: Partial<Settings> = {}): FrameInfo {
    return {
        imageUrl: "frame/overlay-0",
        imageW: 8,
        imageH: 4,
        scaleFactor: 1,
        logicalW: 1024,
        logicalH: 768,
        isPrimary: true,
        mode: "area",
        windows: [],
        settings: { ...settings, ...settingsOverrides },
        ...overrides,
    };
}

type Responder = (call: RecordedCall) => unknown;

// The plug-ins the next mount hands the view: none, unless a group of tests gives it a scene.
let plugins: OverlayPlugins;

interface Page {
    shell: FakeShell;
    root: HTMLElement;
    fetched: string[];
    calls(cmd: string): RecordedCall[];
    logs(level: number): string[];
}

// The view under a fake shell whose commands answer from `answers` (a thrown value rejects), the
// scheme serving `body`, and a canvas that accepts pixels.
async function mount(
    info: FrameInfo | (() => never),
    answers: Record<string, Responder> = {},
    body?: Uint8Array,
    label = "overlay-0",
): Promise<Page> {
    let nextListener = 100;
    const shell = fakeShell(label, (call) => {
        if (call.cmd === "get_frame_info") return typeof info === "function" ? info() : info;
        if (call.cmd === "plugin:event|listen") return nextListener++;
        const answer = answers[call.cmd];
        return answer ? answer(call) : null;
    });
    window.__SHELL__ = shell;
    const fetched: string[] = [];
    const size = typeof info === "function" ? 0 : info.imageW * info.imageH * 4;
    vi.stubGlobal(
        "fetch",
        vi.fn(async (url: string) => {
            fetched.push(url);
            return new Response((body ?? new Uint8Array(size)) as Uint8Array<ArrayBuffer>, { status: 200 });
        }),
    );
    await act(async () => {
        render(
            <OverlayPluginsContext value={plugins}>
                <OverlayView />
            </OverlayPluginsContext>,
        );
    });
    await settle();
    return {
        shell,
        root: screen.getByTestId("overlay-root"),
        fetched,
        calls: (cmd) => shell.calls.filter((call) => call.cmd === cmd),
        logs: (level) =>
            shell.calls
                .filter((call) => call.cmd === "plugin:log|log" && (call.args as { level: number }).level === level)
                .map((call) => (call.args as { message: string }).message),
    };
}

// Lets pending answers, effects and zero-delay timers run.
async function settle() {
    for (let i = 0; i < 3; i++) {
        await act(async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
        });
    }
}

function drag(root: HTMLElement, from: [number, number], to: [number, number]) {
    fireEvent.pointerDown(root, { clientX: from[0], clientY: from[1], button: 0, pointerId: 1 });
    fireEvent.pointerMove(root, { clientX: (from[0] + to[0]) / 2, clientY: (from[1] + to[1]) / 2, pointerId: 1 });
    fireEvent.pointerMove(root, { clientX: to[0], clientY: to[1], pointerId: 1 });
    fireEvent.pointerUp(root, { clientX: to[0], clientY: to[1], pointerId: 1 });
}

async function key(key: string, modifiers: { ctrlKey?: boolean; shiftKey?: boolean } = {}) {
    fireEvent.keyDown(window, { key, ...modifiers });
    fireEvent.keyUp(window, { key, ...modifiers });
    await settle();
}

function finishRequests(page: Page) {
    return page.calls("finish_capture").map((call) => ({
        body: [...(call.args as Uint8Array)],
        args: JSON.parse(call.options!.headers!["x-args"]),
        header: call.options!.headers!["x-args"],
    }));
}

beforeEach(() => {
    plugins = { scene: null, chrome: null, wheel: null };
    stubFrameCanvas();
    localStorage.clear();
    annotationStore.reset();
    annotationStore.setState({ stroke: 4, color: "#FF3B30" });
});

afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    window.__SHELL__ = undefined;
});

describe("start-up", () => {
    it.each([
        [true, "the primary monitor asks for the focus"],
        [false, "another monitor only asks to be shown"],
    ])("loads the frame, logs it and reports ready: %s (%s)", async (isPrimary) => {
        const page = await mount(frameInfo({ isPrimary, scaleFactor: 1.5, logicalW: 1280, logicalH: 720 }));

        expect(page.fetched).toEqual(["gln://localhost/frame/overlay-0"]);
        const [info] = page.logs(3);
        expect(info).toMatch(/^overlay overlay-0: view=1024x768 logical=1280x720 image=8x4 scale=1\.5 load_ms=\d+$/);
        expect(page.calls("overlay_ready").map((call) => call.args)).toEqual([{ focus: isPrimary }]);
        expect(page.root.querySelector("canvas")).not.toBeNull();
        // The settings' stroke and colour become the editor's, nothing being remembered.
        expect([annotationStore.getState().stroke, annotationStore.getState().color]).toEqual([8, "#34C759"]);
        expect(screen.queryByText("Drag to select an area · Esc to cancel") !== null).toBe(isPrimary);
    });

    it("keeps a remembered colour over the settings' default", async () => {
        localStorage.setItem("glintra.lastColor", "#0A84FF");
        annotationStore.setState({ color: "#0A84FF" });
        await mount(frameInfo());
        expect(annotationStore.getState().color).toBe("#0A84FF");
    });

    const failures: [what: string, info: FrameInfo | (() => never), body: Uint8Array | undefined, text: string][] = [
        [
            "a frame that is gone",
            () => {
                throw "No frame for this window";
            },
            undefined,
            "No frame for this window",
        ],
        ["a frame of the wrong size", frameInfo(), new Uint8Array(3), "Frame has 3 bytes, expected 128"],
    ];

    it.each(failures)("after %s shows the banner and asks for the focus at once", async (_, info, body, text) => {
        const page = await mount(info, {}, body);
        expect(screen.getByRole("alert").textContent).toBe(text);
        expect(page.logs(5)).toEqual([`overlay overlay-0 failed to load frame: ${text}`]);
        expect(page.calls("overlay_ready").map((call) => call.args)).toEqual([{ focus: true }]);
        expect(page.root.querySelector("canvas")).toBeNull();

        // Selecting and finishing still work: the native side crops its own frame.
        drag(page.root, [10, 20], [110, 70]);
        await key("Enter");
        expect(finishRequests(page)).toEqual([
            { body: [], args: { rect: { x: 10, y: 20, w: 100, h: 50 }, action: "copy" }, header: expect.any(String) },
        ]);
    });

    it("hides the banner when it is pressed, without starting a selection", async () => {
        const page = await mount(() => {
            throw "Frame lock poisoned";
        });
        fireEvent.pointerDown(screen.getByRole("alert"), { clientX: 500, clientY: 700, button: 0, pointerId: 1 });
        expect(screen.queryByRole("alert")).toBeNull();
        expect(page.calls("plugin:event|emit")).toEqual([]);
    });
});

describe("finishing", () => {
    const keys: [
        what: string,
        key: string,
        mods: { ctrlKey?: boolean; shiftKey?: boolean },
        after: string,
        action: string,
    ][] = [
        ["Enter, default copy", "Enter", {}, "copy", "copy"],
        ["Enter, default none", "Enter", {}, "none", "copy"],
        ["Enter, default save", "Enter", {}, "save", "save"],
        ["Ctrl+C", "c", { ctrlKey: true }, "save", "copy"],
        ["Ctrl+S", "s", { ctrlKey: true }, "copy", "save"],
        ["Ctrl+Shift+S", "S", { ctrlKey: true, shiftKey: true }, "copy", "save_as"],
    ];

    it.each(keys)(
        "%s sends finish_capture with the selection and an empty body",
        async (_, name, mods, after, action) => {
            const page = await mount(frameInfo({}, { afterCaptureDefault: after as Settings["afterCaptureDefault"] }));
            drag(page.root, [400.5, 300], [100, 100.25]);
            await key(name, mods);
            expect(finishRequests(page)).toEqual([
                {
                    body: [],
                    args: { rect: { x: 100, y: 100.25, w: 300.5, h: 199.75 }, action },
                    header: `{"rect":{"x":100,"y":100.25,"w":300.5,"h":199.75},"action":"${action}"}`,
                },
            ]);
        },
    );

    it("does nothing without a selection, or with one under a pixel wide", async () => {
        const page = await mount(frameInfo());
        await key("Enter");
        drag(page.root, [100, 100], [300, 200]);
        // The east edge dragged onto the west edge.
        const east = page.root.querySelector('[data-handle="e"][data-kind="handle"]')!;
        fireEvent.pointerDown(east, { clientX: 300, clientY: 150, button: 0, pointerId: 2 });
        fireEvent.pointerMove(page.root, { clientX: 100.5, clientY: 150, pointerId: 2 });
        fireEvent.pointerUp(page.root, { clientX: 100.5, clientY: 150, pointerId: 2 });
        await key("Enter");
        expect(page.calls("finish_capture")).toEqual([]);
    });

    it("shows a refused finish in the banner and lets the user try again", async () => {
        let refuse = true;
        const page = await mount(frameInfo(), {
            finish_capture: () => {
                if (refuse) throw "Capture expired";
                return { path: null };
            },
        });
        drag(page.root, [10, 10], [50, 50]);
        await key("Enter");
        expect(screen.getByRole("alert").textContent).toBe("Capture expired");
        expect(page.logs(5)).toEqual(["finish_capture copy failed: Capture expired"]);
        // The selection is still there.
        expect(screen.getByTestId("selection-frame")).toBeTruthy();

        refuse = false;
        await key("s", { ctrlKey: true });
        expect(finishRequests(page).map((request) => request.args.action)).toEqual(["copy", "save"]);
    });

    it("sends one request while a finish is in progress", async () => {
        const page = await mount(frameInfo(), { finish_capture: () => new Promise(() => {}) });
        drag(page.root, [10, 10], [50, 50]);
        await key("Enter");
        await key("Enter");
        await key("c", { ctrlKey: true });
        expect(page.calls("finish_capture")).toHaveLength(1);
        // Presses are ignored while busy: no new selection begins.
        fireEvent.pointerDown(page.root, { clientX: 500, clientY: 500, button: 0, pointerId: 3 });
        expect(page.calls("plugin:event|emit")).toHaveLength(1);
    });
});

describe("selecting", () => {
    it("Escape clears the selection first and cancels the capture after", async () => {
        const page = await mount(frameInfo());
        drag(page.root, [10, 10], [50, 50]);
        await key("Escape");
        expect(screen.queryByTestId("selection-frame")).toBeNull();
        expect(page.calls("cancel_capture")).toEqual([]);
        await key("Escape");
        expect(page.calls("cancel_capture")).toHaveLength(1);
        expect(page.calls("finish_capture")).toEqual([]);
    });

    it("shows the size in image pixels beside the selection, unless the settings hide it", async () => {
        const page = await mount(frameInfo({ scaleFactor: 2 }));
        drag(page.root, [100, 100], [400, 300]);
        expect(screen.getByTestId("size-label").textContent).toBe("600 \u00d7 400");
        cleanup();
        const hidden = await mount(frameInfo({ scaleFactor: 2 }, { showSizeLabel: false }));
        drag(hidden.root, [100, 100], [400, 300]);
        expect(screen.queryByTestId("size-label")).toBeNull();
    });

    it("dims around the selection and offers handles only once the band is drawn", async () => {
        const page = await mount(frameInfo());
        const dim = () => screen.getByTestId("dim-mask");
        expect(dim().className).toContain("inset-0");
        expect(dim().style.background).toBe("rgba(0, 0, 0, 0.35)");

        fireEvent.pointerDown(page.root, { clientX: 100, clientY: 100, button: 0, pointerId: 1 });
        fireEvent.pointerMove(page.root, { clientX: 300, clientY: 250, pointerId: 1 });
        // While drawing: outline and label, nothing to grab.
        expect(page.root.querySelectorAll("[data-handle]")).toHaveLength(0);
        expect(screen.getByTestId("size-label").textContent).toBe("200 \u00d7 150");
        fireEvent.pointerUp(page.root, { clientX: 300, clientY: 250, pointerId: 1 });

        // The dim stays over the whole window; the selection is a window onto a copy of the frame.
        expect(dim().className).toContain("inset-0");
        const clear = dim().querySelector<HTMLElement>("[data-dim-clear]")!;
        expect([clear.style.left, clear.style.top, clear.style.width, clear.style.height]).toEqual([
            "100px",
            "100px",
            "200px",
            "150px",
        ]);
        const cursors = [...page.root.querySelectorAll<HTMLElement>("[data-handle]")].map(
            (element) => `${element.dataset.kind} ${element.dataset.handle} ${element.style.cursor}`,
        );
        expect(cursors).toEqual([
            "strip n ns-resize",
            "strip s ns-resize",
            "strip w ew-resize",
            "strip e ew-resize",
            "handle nw nwse-resize",
            "handle n ns-resize",
            "handle ne nesw-resize",
            "handle e ew-resize",
            "handle se nwse-resize",
            "handle s ns-resize",
            "handle sw nesw-resize",
            "handle w ew-resize",
        ]);
        expect(page.root.style.cursor).toBe("default");
    });

    it("moves with the arrows and a drag inside, resizes from a handle", async () => {
        const page = await mount(frameInfo());
        drag(page.root, [100, 100], [200, 150]);
        await key("ArrowRight");
        await key("ArrowDown", { shiftKey: true });
        // Drag inside: moved by (+20, -5).
        drag(page.root, [150, 130], [170, 125]);
        // The south-west handle pulled to (50, 200).
        const sw = page.root.querySelector('[data-handle="sw"][data-kind="handle"]')!;
        fireEvent.pointerDown(sw, { clientX: 121, clientY: 155, button: 0, pointerId: 4 });
        fireEvent.pointerMove(page.root, { clientX: 50, clientY: 200, pointerId: 4 });
        fireEvent.pointerUp(page.root, { clientX: 50, clientY: 200, pointerId: 4 });
        await key("Enter");
        expect(finishRequests(page)[0].args.rect).toEqual({ x: 50, y: 105, w: 171, h: 95 });
    });

    it("tells the other overlays about a new selection and drops its own when another begins one", async () => {
        const page = await mount(frameInfo());
        drag(page.root, [10, 10], [50, 50]);
        expect(page.calls("plugin:event|emit").map((call) => call.args)).toEqual([
            { event: "overlay-activated", payload: "overlay-0" },
        ]);
        const listenCall = page.calls("plugin:event|listen")[0];
        expect((listenCall.args as { event: string }).event).toBe("overlay-activated");
        const handler = (listenCall.args as { handler: number }).handler;

        const deliver = (payload: string) =>
            act(() => {
                page.shell.runCallback(handler, { event: "overlay-activated", id: 100, payload });
            });
        await deliver("overlay-0");
        expect(screen.queryByTestId("selection-frame")).not.toBeNull();
        await deliver("overlay-1");
        expect(screen.queryByTestId("selection-frame")).toBeNull();
        await key("Enter");
        expect(page.calls("finish_capture")).toEqual([]);
    });

    it("stops listening when it goes away", async () => {
        const page = await mount(frameInfo());
        cleanup();
        await settle();
        expect(page.calls("plugin:event|unlisten").map((call) => call.args)).toEqual([
            { event: "overlay-activated", eventId: 100 },
        ]);
        expect(page.shell.callbackIds()).toEqual([]);
    });

    it("picks the window under a click in window mode, also for a thin drag", async () => {
        const windows: WindowInfo[] = [
            { title: "top", appName: "xterm", x: 300, y: 200, w: 200, h: 100 },
            { title: "below", appName: "xterm", x: 100, y: 100, w: 600, h: 400 },
        ];
        const page = await mount(frameInfo({ mode: "window", windows }));
        expect(screen.getByText("Click a window or drag to select · Esc to cancel")).toBeTruthy();
        fireEvent.pointerMove(page.root, { clientX: 350, clientY: 250, pointerId: 1 });
        const box = screen.getByTestId("hovered-window");
        expect([box.style.left, box.style.top, box.style.width, box.style.height]).toEqual([
            "300px",
            "200px",
            "200px",
            "100px",
        ]);
        // 200 x 2 px is a click, which picks the top-most window under the press.
        drag(page.root, [120, 120], [320, 122]);
        await key("Enter");
        expect(finishRequests(page)[0].args.rect).toEqual({ x: 100, y: 100, w: 600, h: 400 });
    });

    it("leaves no selection after a click in area mode", async () => {
        const page = await mount(frameInfo());
        drag(page.root, [120, 120], [121, 300]);
        expect(screen.queryByTestId("selection-frame")).toBeNull();
    });
});

describe("text editor and annotation scene", () => {
    const stage: SceneStage = { getIntersection: () => null };
    let exported: unknown[][];

    // A scene that offers a text click and hands over its stage.
    function FakeStage({ onTextRequest, stageRef, x, y, w, h }: AnnotationStageProps) {
        useImperativeHandle(stageRef, () => stage);
        return (
            <button
                data-testid="scene"
                style={{ left: x, top: y, width: w, height: h }}
                onClick={() => onTextRequest({ x: 10, y: 20 })}
            >
                scene
            </button>
        );
    }

    beforeEach(() => {
        exported = [];
        plugins.scene = {
            AnnotationStage: FakeStage,
            exportAnnotatedPng: async (...args) => {
                exported.push(args);
                return new Uint8Array([137, 80, 78, 71]);
            },
        };
    });

    async function openEditor() {
        const page = await mount(frameInfo({ scaleFactor: 2 }));
        drag(page.root, [100, 100], [300, 200]);
        fireEvent.click(screen.getByTestId("scene"));
        await settle();
        return { page, editor: screen.getByTestId("text-editor") as HTMLTextAreaElement };
    }

    it("adds the typed text on Enter and sends the scene's image with the finish", async () => {
        const { page, editor } = await openEditor();
        expect(document.activeElement).toBe(editor);
        expect([editor.style.left, editor.style.top]).toEqual(["110px", `${120 - 0.15 * 34}px`]);
        fireEvent.change(editor, { target: { value: "  hi" } });
        // Keys inside the editor never reach the keyboard map.
        fireEvent.keyDown(editor, { key: "c", ctrlKey: true });
        fireEvent.keyDown(editor, { key: "Enter" });
        await settle();
        expect(screen.queryByTestId("text-editor")).toBeNull();
        const [text] = annotationStore.getState().annotations;
        expect(text).toMatchObject({
            type: "text",
            text: "  hi",
            x: 10,
            y: 20,
            color: "#34C759",
            stroke: 8,
            fontSize: 34,
        });
        expect(page.calls("finish_capture")).toEqual([]);

        await key("Enter");
        expect(exported).toEqual([[stage, { x: 100, y: 100, w: 200, h: 100 }, 2]]);
        expect(finishRequests(page)[0].body).toEqual([137, 80, 78, 71]);
    });

    it("drops the text on Escape and when another overlay begins a selection", async () => {
        const { page, editor } = await openEditor();
        fireEvent.change(editor, { target: { value: "gone" } });
        fireEvent.keyDown(editor, { key: "Escape" });
        await settle();
        expect(screen.queryByTestId("text-editor")).toBeNull();
        // The Escape closed the editor only: the selection stays.
        expect(screen.queryByTestId("selection-frame")).not.toBeNull();

        fireEvent.click(screen.getByTestId("scene"));
        await settle();
        fireEvent.change(screen.getByTestId("text-editor"), { target: { value: "also gone" } });
        const handler = (page.calls("plugin:event|listen")[0].args as { handler: number }).handler;
        await act(() => {
            page.shell.runCallback(handler, { event: "overlay-activated", id: 100, payload: "overlay-1" });
        });
        expect(screen.queryByTestId("text-editor")).toBeNull();
        expect(annotationStore.getState().annotations).toEqual([]);
    });

    it("commits the text when the user presses outside it, keeping the annotated selection", async () => {
        const { page, editor } = await openEditor();
        fireEvent.change(editor, { target: { value: "kept" } });
        fireEvent.pointerDown(page.root, { clientX: 700, clientY: 600, button: 0, pointerId: 5 });
        fireEvent.pointerUp(page.root, { clientX: 700, clientY: 600, pointerId: 5 });
        await settle();
        expect(annotationStore.getState().annotations.map((a) => a.text)).toEqual(["kept"]);
        // A second press outside an annotated selection does not replace it.
        drag(page.root, [700, 600], [800, 700]);
        await key("Enter");
        expect(finishRequests(page)[0].args.rect).toEqual({ x: 100, y: 100, w: 200, h: 100 });
    });
});
