import { act } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { fakeShell } from "./fakeShell";

type MainModule = typeof import("../src/main");

// main.tsx boots as soon as it is loaded, as it does in a window: give it the document and the shell
// object it expects, then load a fresh copy.
async function loadPage(label: string | undefined): Promise<MainModule> {
    vi.resetModules();
    document.body.className = "";
    document.body.innerHTML = '<div id="root"></div>';
    window.__SHELL__ = label === undefined ? undefined : fakeShell(label);
    let page: MainModule | undefined;
    await act(async () => {
        page = await import("../src/main");
    });
    return page!;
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
