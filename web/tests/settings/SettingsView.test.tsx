import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { Settings } from "../../src/bridge/types";
import { paletteColors } from "../../src/editor/annotation";
import { SettingsView } from "../../src/views/SettingsView";
import { fakeShell, type FakeShell, type RecordedCall } from "../fakeShell";
import { settingsRecord } from "../settingsRecord";

const defaultPattern = "Glintra {YYYY-MM-DD} at {HH.mm.ss}";

const stored: Settings = settingsRecord({ saveFolder: "/home/ada/Pictures/Glintra", fileNamePattern: defaultPattern });

// The part of the native side's sanitising that the view can show: blank texts become defaults.
function sanitised(settings: Settings): Settings {
    return {
        ...settings,
        saveFolder: settings.saveFolder.trim() === "" ? stored.saveFolder : settings.saveFolder,
        fileNamePattern: settings.fileNamePattern.trim() === "" ? defaultPattern : settings.fileNamePattern,
    };
}

type Answers = Record<string, (call: RecordedCall) => unknown>;

interface Window {
    shell: FakeShell;
    calls(cmd: string): RecordedCall[];
    // The settings argument of every set_settings call.
    sent(): Settings[];
}

// Answers one promise chain's worth of microtasks without running timers, so fake timers stay in
// charge of the status's lifetime.
async function settle() {
    for (let i = 0; i < 5; i++) {
        await act(async () => {
            await Promise.resolve();
        });
    }
}

async function mount(answers: Answers = {}, { strict = false } = {}): Promise<Window> {
    const shell = fakeShell("settings", (call) => {
        const answer = answers[call.cmd];
        if (answer) return answer(call);
        if (call.cmd === "get_settings") return { ...stored };
        if (call.cmd === "set_settings") return sanitised((call.args as { settings: Settings }).settings);
        return null;
    });
    window.__SHELL__ = shell;
    render(
        strict ? (
            <StrictMode>
                <SettingsView />
            </StrictMode>
        ) : (
            <SettingsView />
        ),
    );
    await settle();
    const calls = (cmd: string) => shell.calls.filter((call) => call.cmd === cmd);
    return {
        shell,
        calls,
        sent: () => calls("set_settings").map((call) => (call.args as { settings: Settings }).settings),
    };
}

function button(name: string): HTMLButtonElement {
    return screen.getByRole("button", { name }) as HTMLButtonElement;
}

function input(name: string): HTMLInputElement {
    return screen.getByLabelText(name) as HTMLInputElement;
}

function footerText(): string {
    return screen.getByRole("status").textContent ?? "";
}

function isClean(): boolean {
    const [revert, save] = [button("Revert"), button("Save")];
    expect(revert.disabled).toBe(save.disabled);
    return save.disabled;
}

async function click(element: Element) {
    fireEvent.click(element);
    await settle();
}

async function type(name: string, value: string) {
    fireEvent.change(input(name), { target: { value } });
    await settle();
}

// A key press as the window sees it; whether the page let its default action happen.
function key(code: string, keyName: string, modifiers: Partial<KeyboardEventInit> = {}): boolean {
    let allowed = true;
    act(() => {
        allowed = fireEvent.keyDown(window, { code, key: keyName, ...modifiers });
    });
    return allowed;
}

afterEach(() => {
    cleanup();
    vi.useRealTimers();
    window.__SHELL__ = undefined;
});

describe("loading", () => {
    it("shows only Loading… until the settings arrive, then the form", async () => {
        let answer: (settings: Settings) => void = () => undefined;
        const pending = new Promise<Settings>((resolve) => (answer = resolve));
        await mount({ get_settings: () => pending });
        expect(document.body.textContent).toBe("Loading…");
        await act(async () => answer({ ...stored }));
        await settle();
        expect(screen.getByText("Glintra settings")).toBeTruthy();
        expect(screen.getByText("Changes apply when you click Save.")).toBeTruthy();
        expect(isClean()).toBe(true);
    });

    it("shows only the error when the settings cannot be read, and does not ask again", async () => {
        const view = await mount(
            {
                get_settings: () => {
                    throw "Settings lock poisoned";
                },
            },
            { strict: true },
        );
        expect(document.body.textContent).toBe("Settings lock poisoned");
        expect(screen.queryByRole("button")).toBeNull();
        expect(view.calls("get_settings")).toHaveLength(1);
    });

    it("asks once under strict mode's second mount", async () => {
        const view = await mount({}, { strict: true });
        expect(view.calls("get_settings").map((call) => call.args)).toEqual([{}]);
        expect(input("File name").value).toBe(defaultPattern);
    });
});

describe("the form", () => {
    it("shows every section and row with the stored values", async () => {
        await mount({ get_settings: () => ({ ...stored, format: "jpg", jpgQuality: 75, launchAtLogin: true }) });
        expect([...document.querySelectorAll("h2")].map((h) => h.textContent)).toEqual([
            "Shortcuts",
            "Saving",
            "Editor",
            "System",
        ]);
        for (const text of [
            "Capture area",
            "Capture full screen",
            "Capture window",
            "Save folder",
            "File name",
            "Format",
            "Enter key",
            "Default stroke",
            "Default colour",
        ]) {
            expect(screen.getAllByText(text).length, text).toBeGreaterThan(0);
        }
        expect(screen.getByText(/^On Windows 11/).textContent).toBe(
            "On Windows 11, PrintScreen opens Snipping Tool by default. To use it here, turn off Settings → " +
                "Accessibility → Keyboard → “Use the Print screen key to open screen capture”.",
        );
        expect(screen.getByText(/^Tokens:/).textContent).toBe("Tokens: {YYYY} {MM} {DD} {HH} {mm} {ss}");
        expect(["Ctrl+Shift+2", "Ctrl+Shift+1", "Ctrl+Shift+7"].map((text) => button(text).className)).toEqual(
            Array(3).fill(expect.stringContaining("btn")),
        );
        expect(screen.getAllByRole("button", { name: "Clear" })).toHaveLength(3);
        expect(input("Save folder").value).toBe(stored.saveFolder);
        expect(input("Format").value).toBe("jpg");
        expect(screen.getByRole("slider")).toHaveProperty("value", "75");
        expect(input("Enter key").value).toBe("copy");
        expect([...(input("Enter key") as unknown as HTMLSelectElement).options].map((o) => [o.text, o.value])).toEqual(
            [
                ["Copy to clipboard", "copy"],
                ["Save to folder", "save"],
                ["Copy (default)", "none"],
            ],
        );
        expect(input("Default stroke").value).toBe("4");
        const switches = screen.getAllByRole("switch");
        expect(switches.map((s) => [s.closest("label")!.textContent, s.getAttribute("aria-checked")])).toEqual([
            ["Keep a copy in History when copying", "true"],
            ["Show selection size", "true"],
            ["Launch Glintra at login", "true"],
        ]);
        const swatches = paletteColors.map((colour) => button(colour));
        expect(swatches.map((s) => s.getAttribute("aria-pressed"))).toEqual(["true", ...Array(7).fill("false")]);
        expect(button("Save").className).toBe("btn-primary");
        expect(button("Revert").className).toBe("btn");
    });

    it("shows the quality slider only while the format is jpg", async () => {
        const view = await mount();
        expect(screen.queryByRole("slider")).toBeNull();
        await type("Format", "jpg");
        const slider = screen.getByRole("slider") as HTMLInputElement;
        expect([slider.min, slider.max, slider.value]).toEqual(["10", "100", "90"]);
        fireEvent.change(slider, { target: { value: "42" } });
        await settle();
        expect(screen.getByText("42")).toBeTruthy();
        await click(button("Save"));
        expect(view.sent()[0]).toMatchObject({ format: "jpg", jpgQuality: 42 });
        await type("Format", "png");
        expect(screen.queryByRole("slider")).toBeNull();
    });

    it("writes numbers, texts and flags of the right kind for every control", async () => {
        const view = await mount();
        await type("Default stroke", "8");
        await type("Enter key", "none");
        await click(button("#0A84FF"));
        await click(screen.getByText("Launch Glintra at login"));
        await click(screen.getAllByRole("switch")[0]);
        await click(button("Save"));
        expect(view.sent()).toEqual([
            {
                ...stored,
                defaultStroke: 8,
                afterCaptureDefault: "none",
                defaultColor: "#0A84FF",
                launchAtLogin: true,
                autoSaveCopies: false,
            },
        ]);
        expect(button("#0A84FF").getAttribute("aria-pressed")).toBe("true");
        expect(button("#FF3B30").getAttribute("aria-pressed")).toBe("false");
    });

    it("shows a stroke stored outside the presets as its number until another is chosen", async () => {
        const view = await mount({ get_settings: () => ({ ...stored, defaultStroke: 16 }) });
        const stroke = input("Default stroke") as unknown as HTMLSelectElement;
        expect(stroke.value).toBe("16");
        expect([...stroke.options].map((o) => o.text)).toEqual(["Small", "Medium", "Large", "16"]);
        await type("Default stroke", "2");
        await click(button("Save"));
        expect(view.sent()[0].defaultStroke).toBe(2);
    });

    it("is clean again after a change and its undoing, and Revert brings back the stored copy", async () => {
        await mount();
        await type("File name", "shot {HH}");
        expect(isClean()).toBe(false);
        await type("File name", defaultPattern);
        expect(isClean()).toBe(true);

        await click(screen.getAllByRole("switch")[1]);
        await type("Save folder", "/tmp/elsewhere");
        expect(isClean()).toBe(false);
        await click(button("Revert"));
        expect(isClean()).toBe(true);
        expect(input("Save folder").value).toBe(stored.saveFolder);
        expect(screen.getAllByRole("switch")[1].getAttribute("aria-checked")).toBe("true");
    });
});

describe("saving", () => {
    it("shows the stored answer, a clean form and Settings saved for 1800 ms", async () => {
        vi.useFakeTimers();
        const view = await mount();
        await type("File name", "   ");
        await click(button("Save"));
        expect(view.sent()).toEqual([{ ...stored, fileNamePattern: "   " }]);
        // The native side put the default in place of the blank pattern.
        expect(input("File name").value).toBe(defaultPattern);
        expect(isClean()).toBe(true);
        expect(footerText()).toBe("Settings saved");
        expect(screen.getByText("Settings saved").className).toContain("text-green-600");

        await act(async () => vi.advanceTimersByTime(1799));
        expect(footerText()).toBe("Settings saved");
        await act(async () => vi.advanceTimersByTime(1));
        expect(footerText()).toBe("");
    });

    it("says once where hotkeys cannot exist, and still saves them with the rest", async () => {
        const unavailable = 'Global hotkeys are not available in a Wayland session: bind "glintra --capture" to a key';
        const view = await mount({ hotkeys_unavailable: () => unavailable });
        expect(screen.getAllByText(unavailable)).toHaveLength(1);
        expect(screen.queryByText(/^On Windows 11/)).toBeNull();
        await type("File name", "shot {HH}");
        await click(button("Save"));
        expect(view.sent()).toEqual([{ ...stored, fileNamePattern: "shot {HH}" }]);
        expect(footerText()).toBe("Settings saved");
        expect(screen.getAllByText(unavailable)).toHaveLength(1);
    });

    it("keeps the status for 1800 ms from the latest save", async () => {
        vi.useFakeTimers();
        await mount();
        await type("File name", "a");
        await click(button("Save"));
        await act(async () => vi.advanceTimersByTime(1000));
        await type("File name", "b");
        await click(button("Save"));
        await act(async () => vi.advanceTimersByTime(1000));
        expect(footerText()).toBe("Settings saved");
        await act(async () => vi.advanceTimersByTime(800));
        expect(footerText()).toBe("");
    });

    it("keeps the edits and shows the error when the native side refuses them", async () => {
        const refusal = 'Shortcut "CmdOrCtrl+Alt+9" is unavailable: the key is held by another program';
        let refuse = true;
        const view = await mount({
            set_settings: (call) => {
                if (refuse) throw refusal;
                return (call.args as { settings: Settings }).settings;
            },
        });
        await click(button("Ctrl+Shift+2"));
        key("Digit9", "9", { ctrlKey: true, altKey: true });
        await settle();
        await click(button("Save"));
        expect(footerText()).toBe(refusal);
        expect(screen.getByText(refusal).className).toContain("text-red-600");
        expect(button("Ctrl+Alt+9")).toBeTruthy();
        expect(isClean()).toBe(false);

        // Corrected and saved again: the error goes, the status comes.
        refuse = false;
        await click(button("Ctrl+Alt+9"));
        key("Digit8", "8", { ctrlKey: true, altKey: true });
        await settle();
        await click(button("Save"));
        expect(view.sent().map((s) => s.hotkeyArea)).toEqual(["CmdOrCtrl+Alt+9", "CmdOrCtrl+Alt+8"]);
        expect(footerText()).toBe("Settings saved");
        expect(isClean()).toBe(true);
    });
});

describe("recording a hotkey", () => {
    it("records the first key press that makes a hotkey and cancels every press meanwhile", async () => {
        await mount();
        await click(button("Ctrl+Shift+1"));
        expect(button("Press keys… (Esc)")).toBeTruthy();
        // Keys that cannot make a hotkey, and a modifier on its own, leave recording on.
        for (const [code, name] of [
            ["Tab", "Tab"],
            ["Enter", "Enter"],
            ["Delete", "Delete"],
            ["PageUp", "PageUp"],
            ["Numpad5", "5"],
            ["Comma", ","],
            ["ShiftLeft", "Shift"],
            ["ControlLeft", "Control"],
        ]) {
            expect(key(code, name, { shiftKey: code === "ShiftLeft", ctrlKey: code === "ControlLeft" }), code).toBe(
                false,
            );
            await settle();
            expect(screen.queryByText("Press keys… (Esc)"), code).toBeTruthy();
        }
        expect(key("KeyP", "p", { metaKey: true, altKey: true })).toBe(false);
        await settle();
        expect(screen.queryByText("Press keys… (Esc)")).toBeNull();
        expect(button("Super+Alt+P")).toBeTruthy();
        expect(isClean()).toBe(false);
        // Recording is over: presses reach the page untouched again.
        expect(key("KeyQ", "q", { ctrlKey: true })).toBe(true);
    });

    it("ends on Escape without a change", async () => {
        await mount();
        await click(button("Ctrl+Shift+7"));
        expect(key("Escape", "Escape")).toBe(false);
        await settle();
        expect(button("Ctrl+Shift+7")).toBeTruthy();
        expect(isClean()).toBe(true);
    });

    it("moves to another field on its click and stops on a second click", async () => {
        await mount();
        await click(button("Ctrl+Shift+2"));
        await click(button("Ctrl+Shift+1"));
        expect(screen.getAllByText("Press keys… (Esc)")).toHaveLength(1);
        expect(button("Ctrl+Shift+2")).toBeTruthy();
        key("PrintScreen", "PrintScreen");
        await settle();
        expect(button("PrintScreen")).toBeTruthy();
        expect(button("Ctrl+Shift+2")).toBeTruthy();

        await click(button("Ctrl+Shift+7"));
        await click(button("Press keys… (Esc)"));
        expect(button("Ctrl+Shift+7")).toBeTruthy();
        expect(key("KeyA", "a")).toBe(true);
        await settle();
        expect(button("Ctrl+Shift+7")).toBeTruthy();
    });

    it("holds the program's hotkeys back while any field records, once per recording", async () => {
        const view = await mount();
        const suspensions = () => view.calls("suspend_hotkeys").map((call) => call.args);
        await click(button("Ctrl+Shift+7"));
        await settle();
        expect(suspensions()).toEqual([{ suspended: true }]);
        // Moving to another field keeps them held back; the recorded press lets them go.
        await click(button("Ctrl+Shift+2"));
        await settle();
        expect(suspensions()).toEqual([{ suspended: true }]);
        key("Digit1", "!", { ctrlKey: true, shiftKey: true });
        await settle();
        expect(suspensions()).toEqual([{ suspended: true }, { suspended: false }]);
        expect(screen.getAllByRole("button", { name: "Ctrl+Shift+1" })).toHaveLength(2);
        // Escape lets them go as well.
        await click(button("Ctrl+Shift+7"));
        key("Escape", "Escape");
        await settle();
        expect(suspensions()).toHaveLength(4);
        expect(suspensions()[3]).toEqual({ suspended: false });
    });

    it("Clear empties the hotkey, which shows as Not set and is saved empty", async () => {
        const view = await mount();
        const [, clearFullscreen] = screen.getAllByRole("button", { name: "Clear" });
        await click(clearFullscreen);
        expect(button("Not set")).toBeTruthy();
        expect(screen.getAllByRole("button", { name: "Clear" })).toHaveLength(2);
        await click(button("Save"));
        expect(view.sent()[0].hotkeyFullscreen).toBe("");
        expect(button("Not set")).toBeTruthy();
    });
});

describe("choosing the save folder", () => {
    const cases: [what: string, answer: () => unknown, folder: string][] = [
        ["a chosen folder replaces it", () => "/media/shots", "/media/shots"],
        ["a cancel leaves it", () => null, stored.saveFolder],
        [
            "a failing picker leaves it",
            () => {
                throw "dialog failed";
            },
            stored.saveFolder,
        ],
    ];

    it.each(cases)("%s", async (_, answer, folder) => {
        const view = await mount({ "plugin:dialog|open": answer });
        await type("Save folder", "/home/ada/Shots");
        await click(button("Choose…"));
        expect(view.calls("plugin:dialog|open").map((call) => call.args)).toEqual([
            { options: { directory: true, defaultPath: "/home/ada/Shots" } },
        ]);
        const expected = folder === stored.saveFolder ? "/home/ada/Shots" : folder;
        expect(input("Save folder").value).toBe(expected);
        expect(footerText()).toBe("");
    });
});
