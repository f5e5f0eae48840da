import { fireEvent, screen } from "@testing-library/react";
import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { stubFrameCanvas } from "./canvasStub";
import { fakeShell, loggedErrors, type FakeShell, type RecordedCall } from "./fakeShell";
import { settingsRecord } from "./settingsRecord";

type MainModule = typeof import("../src/main");

// main.tsx boots as soon as it is loaded, as it does in a window: give it the document and the shell
// object it expects, then load a fresh copy.
async function loadPage(label: string | undefined, answer?: (call: RecordedCall) => unknown): Promise<MainModule> {
    vi.resetModules();
    document.body.className = "";
    document.body.innerHTML = '<div id="root"></div>';
    window.__SHELL__ = label === undefined ? undefined : fakeShell(label, answer);
    let page: MainModule | undefined;
    await act(async () => {
        page = await import("../src/main");
    });
    return page!;
}

// Lets the page's pending work run, inside act as the page's updates must be.
async function settle() {
    for (let i = 0; i < 3; i++) {
        await act(async () => {
            await new Promise((resolve) => setTimeout(resolve, 0));
        });
    }
}

type ViewName = "OverlayView" | "PinView" | "ToastView" | "HistoryView" | "SettingsView";

// The view components of the copy that loadPage loaded last (each load has its own module instances).
async function views(): Promise<Record<ViewName, unknown>> {
    const [overlay, pin, toast, history, settings] = await Promise.all([
        import("../src/views/OverlayView"),
        import("../src/views/PinView"),
        import("../src/views/ToastView"),
        import("../src/views/HistoryView"),
        import("../src/views/SettingsView"),
    ]);
    return { ...overlay, ...pin, ...toast, ...history, ...settings };
}

afterEach(() => {
    window.__SHELL__ = undefined;
    window.location.hash = "";
});

const hex32 = "0123456789abcdef0123456789ABCDEF";

describe("viewForLabel", () => {
    const cases: [label: string, view: ViewName, bodyClass: string][] = [
        ["overlay-0", "OverlayView", "overlay"],
        ["overlay-11", "OverlayView", "overlay"],
        [`pin-${hex32}`, "PinView", "pin"],
        [`toast-${hex32}`, "ToastView", "toast"],
        ["history", "HistoryView", "app"],
        ["settings", "SettingsView", "app"],
        // Only the exact label opens the history view.
        ["History", "SettingsView", "app"],
        ["history2", "SettingsView", "app"],
        ["history ", "SettingsView", "app"],
        [" history", "SettingsView", "app"],
        // Prefixes are case-sensitive and need their dash.
        ["Overlay-0", "SettingsView", "app"],
        ["overlay", "SettingsView", "app"],
        ["PIN-1", "SettingsView", "app"],
        ["toast", "SettingsView", "app"],
        ["", "SettingsView", "app"],
        ["window-1", "SettingsView", "app"],
    ];

    it.each(cases)("routes %j", async (label, view, bodyClass) => {
        const { viewForLabel } = await loadPage("settings");
        const route = viewForLabel(label);
        expect(route.el.type).toBe((await views())[view]);
        expect(route.el.props).toEqual({});
        expect(route.bodyClass).toBe(bodyClass);
    });
});

describe("boot", () => {
    // The booted pages are never unmounted: a toast's closing timer would otherwise fire after the
    // test environment is gone. Fake timers that are never advanced simply drop it.
    beforeEach(() => {
        vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    });
    afterEach(() => {
        vi.useRealTimers();
    });

    const cases: [label: string | undefined, text: string, bodyClass: string][] = [
        // The fake shell answers get_frame_info with null, so the overlay shows its start-up failure.
        ["overlay-0", "Cannot read properties of null (reading 'imageUrl')", "overlay"],
        // get_pin_info answers null as well: the pin shows the same failure in its error bar.
        [`pin-${hex32}`, "Cannot read properties of null (reading 'imageUrl')", "pin"],
        // A toast shows the message of its address fragment.
        [`toast-${hex32}`, "Saved shot.png", "toast"],
        // list_history answers null as well: the history view waits for a list it can show.
        ["history", "HistoryOpen save folderLoading…", "app"],
        // get_settings answers null as well: the settings view has nothing to edit yet.
        ["settings", "Loading…", "app"],
        // Outside the shell (no injected object) the page still starts, on the settings view, which
        // shows why it cannot read the settings.
        [undefined, "The Glintra shell is not available", "app"],
    ];

    it.each(cases)("shows the view of label %j", async (label, text, bodyClass) => {
        window.location.hash = "#Saved%20shot.png";
        await loadPage(label);
        expect(document.getElementById("root")!.textContent).toBe(text);
        expect([...document.body.classList]).toEqual([bodyClass]);
    });

    it("keeps the classes the body already has", async () => {
        vi.resetModules();
        document.body.className = "preset";
        document.body.innerHTML = '<div id="root"></div>';
        window.__SHELL__ = fakeShell("pin-1");
        await act(async () => {
            await import("../src/main");
        });
        expect([...document.body.classList]).toEqual(["preset", "pin"]);
    });
});

describe("the overlay's plug-ins", () => {
    afterEach(() => {
        vi.unstubAllGlobals();
    });

    it("are the page's scene, chrome and wheel, handed to the booted overlay", async () => {
        stubFrameCanvas();
        vi.stubGlobal(
            "fetch",
            vi.fn(async () => new Response(new Uint8Array(4 * 2 * 4), { status: 200 })),
        );
        const info = { imageUrl: "frame/overlay-0", imageW: 4, imageH: 2, scaleFactor: 1, isPrimary: true };
        const page = await loadPage("overlay-0", (call) =>
            call.cmd === "get_frame_info" ? { ...info, settings: settingsRecord() } : null,
        );
        const [{ scenePlugin }, { chromePlugin }, { wheelPlugin }] = await Promise.all([
            import("../src/scene"),
            import("../src/overlay/chrome"),
            import("../src/wheel"),
        ]);
        expect(page.overlayPlugins.scene).toBe(scenePlugin);
        expect(page.overlayPlugins.chrome).toBe(chromePlugin);
        expect(page.overlayPlugins.wheel).toBe(wheelPlugin);

        // Once the frame is in, a selection drawn on the booted overlay brings the chrome up beside it.
        await settle();
        const root = screen.getByTestId("overlay-root");
        fireEvent.pointerDown(root, { clientX: 200, clientY: 150, button: 0, pointerId: 1 });
        fireEvent.pointerMove(root, { clientX: 500, clientY: 350, pointerId: 1 });
        fireEvent.pointerUp(root, { clientX: 500, clientY: 350, pointerId: 1 });
        expect(screen.getByTestId("tool-palette")).toBeTruthy();
        // The annotation scene is up beside it, done with what it waited for.
        await settle();
        expect(loggedErrors(window.__SHELL__ as FakeShell)).toEqual([]);
    });
});
