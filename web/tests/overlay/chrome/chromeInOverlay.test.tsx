// The chrome as the overlay view mounts it: beside a drawn selection, hidden while dragging, and
// wired to the view's finishing actions and its cancel.

import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FrameInfo } from "../../../src/bridge/types";
import { annotationStore } from "../../../src/editor/store";
import { chromePlugin, layoutOverlayChrome, paletteSize, actionBarSize } from "../../../src/overlay/chrome";
import { labelWidth } from "../../../src/overlay/geometry";
import type { OverlayPlugins } from "../../../src/overlay/plugins";
import { scenePlugin } from "../../../src/scene";
import { OverlayPluginsContext, OverlayView } from "../../../src/views/OverlayView";
import { wheelPlugin } from "../../../src/wheel";
import { fakeShell, loggedErrors, type FakeShell } from "../../fakeShell";
import { stubFrameCanvas } from "../../canvasStub";
import { settingsRecord } from "../../settingsRecord";

// jsdom's window is 1024 x 768.
const view = { w: 1024, h: 768 };

const info: FrameInfo = {
    imageUrl: "frame/overlay-0",
    imageW: 4,
    imageH: 2,
    scaleFactor: 1,
    logicalW: 1024,
    logicalH: 768,
    isPrimary: true,
    mode: "area",
    windows: [],
    settings: settingsRecord(),
};

async function settle() {
    for (let i = 0; i < 3; i++) {
        await act(async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
        });
    }
}

let shell: FakeShell;

// Every plug-in of the page, as the overlay has them there.
const plugins: OverlayPlugins = { scene: scenePlugin, chrome: chromePlugin, wheel: wheelPlugin };

async function mountWithSelection(): Promise<HTMLElement> {
    shell = fakeShell("overlay-0", (call) => {
        if (call.cmd === "get_frame_info") return info;
        if (call.cmd === "plugin:event|listen") return 1;
        // A finish that never answers keeps the view busy, as while the native side works.
        if (call.cmd === "finish_capture") return new Promise(() => {});
        return null;
    });
    window.__SHELL__ = shell;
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
    const root = screen.getByTestId("overlay-root");
    fireEvent.pointerDown(root, { clientX: 200, clientY: 150, button: 0, pointerId: 1 });
    fireEvent.pointerMove(root, { clientX: 500, clientY: 350, pointerId: 1 });
    // While the band is drawn there is no chrome.
    expect(screen.queryByTestId("tool-palette")).toBeNull();
    fireEvent.pointerUp(root, { clientX: 500, clientY: 350, pointerId: 1 });
    return root;
}

const finishActions = () =>
    shell.calls
        .filter((call) => call.cmd === "finish_capture")
        .map((call) => JSON.parse(call.options!.headers!["x-args"]).action);

beforeEach(() => {
    stubFrameCanvas();
    localStorage.clear();
    annotationStore.reset();
});

afterEach(() => {
    // The annotation scene lived through every case beside the chrome.
    expect(loggedErrors(shell).filter((message) => message.startsWith("annotation scene failed"))).toEqual([]);
    cleanup();
    vi.unstubAllGlobals();
    window.__SHELL__ = undefined;
});

describe("chrome in the overlay", () => {
    it("stands beside the selection where the layout says, the size label too", async () => {
        await mountWithSelection();
        const selection = { x: 200, y: 150, w: 300, h: 200 };
        const expected = layoutOverlayChrome(
            selection,
            paletteSize,
            actionBarSize,
            { w: labelWidth("300 × 200"), h: 22 },
            view,
        );
        const at = (id: string) => [screen.getByTestId(id).style.left, screen.getByTestId(id).style.top];
        expect(at("tool-palette")).toEqual([`${expected.tool.x}px`, `${expected.tool.y}px`]);
        expect(at("action-bar")).toEqual([`${expected.action.x}px`, `${expected.action.y}px`]);
        expect(at("size-label")).toEqual([`${expected.label.x}px`, `${expected.label.y}px`]);
        expect(expected.tool).toEqual({ x: 510, y: 150, side: "right" });
    });

    it.each([
        ["Copy", "copy"],
        ["Save (Ctrl+S)", "save"],
        ["Save as… (Ctrl+⇧S)", "save_as"],
        ["Pin to screen", "pin"],
    ])("%s finishes the capture with %s, and then the finishing buttons are disabled", async (name, action) => {
        await mountWithSelection();
        const bar = within(screen.getByTestId("action-bar"));
        fireEvent.click(bar.getByRole("button", { name }));
        await settle();
        expect(finishActions()).toEqual([action]);
        expect((bar.getByRole("button", { name: "Copy" }) as HTMLButtonElement).disabled).toBe(true);
        expect((bar.getByRole("button", { name: "Close (Esc)" }) as HTMLButtonElement).disabled).toBe(false);
    });

    it("Close cancels the capture", async () => {
        await mountWithSelection();
        fireEvent.click(within(screen.getByTestId("action-bar")).getByRole("button", { name: "Close (Esc)" }));
        await settle();
        expect(shell.calls.filter((call) => call.cmd === "cancel_capture")).toHaveLength(1);
        expect(finishActions()).toEqual([]);
    });

    it("keeps a press on a panel from starting a new selection", async () => {
        await mountWithSelection();
        const palette = screen.getByTestId("tool-palette");
        fireEvent.pointerDown(palette, { clientX: 520, clientY: 160, button: 0, pointerId: 2 });
        fireEvent.pointerUp(palette, { clientX: 520, clientY: 160, pointerId: 2 });
        expect(shell.calls.filter((call) => call.cmd === "plugin:event|emit")).toHaveLength(1);
        expect(screen.getByTestId("size-label").textContent).toBe("300 × 200");
    });

    it("goes away while the selection moves and comes back without the open popover", async () => {
        const root = await mountWithSelection();
        fireEvent.click(within(screen.getByTestId("tool-palette")).getByRole("button", { name: "Colour" }));
        expect(screen.getByTestId("colour-popover")).toBeTruthy();

        fireEvent.pointerDown(root, { clientX: 300, clientY: 200, button: 0, pointerId: 3 });
        fireEvent.pointerMove(root, { clientX: 320, clientY: 210, pointerId: 3 });
        expect(screen.queryByTestId("tool-palette")).toBeNull();
        expect(screen.queryByTestId("action-bar")).toBeNull();
        fireEvent.pointerUp(root, { clientX: 320, clientY: 210, pointerId: 3 });

        expect(screen.getByTestId("tool-palette").style.left).toBe("530px");
        expect(screen.queryByTestId("colour-popover")).toBeNull();
    });
});
