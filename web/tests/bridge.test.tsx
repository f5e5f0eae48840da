import { act, cleanup, render } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { backend, finishArgsHeader } from "../src/bridge/backend";
import { createCanvas, releaseCanvasesWhenPageGoes } from "../src/bridge/canvases";
import { CanvasHost, defaultCanvasHostClass } from "../src/bridge/CanvasHost";
import { errorText } from "../src/bridge/errorText";
import { loadRawImage, schemeUrl } from "../src/bridge/scheme";
import { fakeShell, type FakeShell } from "./fakeShell";
import { settingsRecord } from "./settingsRecord";

const linuxAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const windowsAgent = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)";
const macAgent = "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15 (KHTML, like Gecko)";

afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    window.__SHELL__ = undefined;
});

describe("errorText", () => {
    class CustomError extends Error {}
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    const cases: [what: string, error: unknown, text: string][] = [
        ["a command's error text", "Pin not found", "Pin not found"],
        ["an empty text", "", ""],
        ["an Error", new Error("Canvas is not available"), "Canvas is not available"],
        ["an Error subclass", new CustomError("Frame has 15 bytes, expected 16"), "Frame has 15 bytes, expected 16"],
        ["a network failure", new TypeError("Load failed"), "Load failed"],
        ["null", null, "null"],
        ["a number", 404, "404"],
        ["a boolean", false, "false"],
        ["an object", { code: 7, why: "x" }, '{"code":7,"why":"x"}'],
        ["a list", ["a", 1], '["a",1]'],
        ["undefined", undefined, "undefined"],
        ["an object with a cycle", cyclic, "[object Object]"],
    ];

    it.each(cases)("shows %s", (_, error, text) => {
        expect(errorText(error)).toBe(text);
    });
});

describe("schemeUrl", () => {
    const cases: [agent: string, path: string, url: string][] = [
        [linuxAgent, "frame/overlay-0", "gln://localhost/frame/overlay-0"],
        [
            linuxAgent,
            "pin/pin-0123456789abcdef0123456789abcdef",
            "gln://localhost/pin/pin-0123456789abcdef0123456789abcdef",
        ],
        [macAgent, "hist/9b2c", "gln://localhost/hist/9b2c"],
        [windowsAgent, "frame/overlay-1", "http://gln.localhost/frame/overlay-1"],
        // The path is taken as it is, never encoded.
        [linuxAgent, "hist/a b%", "gln://localhost/hist/a b%"],
    ];

    it.each(cases)("in %s gives the address of %j", (agent, path, url) => {
        vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
        expect(schemeUrl(path)).toBe(url);
    });
});

// jsdom has neither a 2-D context nor ImageData: a fake context records what is drawn, and a plain
// record stands in for ImageData.
class RecordedImageData {
    constructor(
        readonly data: Uint8ClampedArray,
        readonly width: number,
        readonly height: number,
    ) {}
}

interface Drawn {
    canvas: HTMLCanvasElement;
    image: RecordedImageData;
    x: number;
    y: number;
}

function installCanvas(available: boolean): Drawn[] {
    const drawn: Drawn[] = [];
    vi.stubGlobal("ImageData", RecordedImageData);
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (
        this: HTMLCanvasElement,
        kind: string,
    ) {
        if (!available || kind !== "2d") return null;
        return {
            putImageData: (image: RecordedImageData, x: number, y: number) => drawn.push({ canvas: this, image, x, y }),
        } as unknown as CanvasRenderingContext2D;
    } as typeof HTMLCanvasElement.prototype.getContext);
    return drawn;
}

function serve(status: number, body: Uint8Array): string[] {
    const requested: string[] = [];
    vi.stubGlobal(
        "fetch",
        vi.fn(async (url: string) => {
            requested.push(url);
            return new Response(body as Uint8Array<ArrayBuffer>, { status });
        }),
    );
    return requested;
}

const pixels = (count: number) => Uint8Array.from({ length: count }, (_, i) => (i * 37 + 11) % 256);

describe("loadRawImage", () => {
    beforeEach(() => {
        vi.spyOn(navigator, "userAgent", "get").mockReturnValue(linuxAgent);
    });

    it("puts a 2 x 2 image of 16 bytes into a detached canvas of 2 x 2 pixels", async () => {
        const drawn = installCanvas(true);
        const body = pixels(16);
        const requested = serve(200, body);

        const canvas = await loadRawImage("frame/overlay-0", 2, 2);

        expect(requested).toEqual(["gln://localhost/frame/overlay-0"]);
        expect([canvas.width, canvas.height]).toEqual([2, 2]);
        expect(canvas.isConnected).toBe(false);
        expect(drawn).toHaveLength(1);
        expect(drawn[0].canvas).toBe(canvas);
        expect([drawn[0].x, drawn[0].y]).toEqual([0, 0]);
        expect([drawn[0].image.width, drawn[0].image.height]).toEqual([2, 2]);
        expect([...drawn[0].image.data]).toEqual([...body]);
    });

    it("keeps the row layout of a wide image", async () => {
        const drawn = installCanvas(true);
        const body = pixels(3 * 1 * 4);
        serve(200, body);
        const canvas = await loadRawImage("pin/pin-1", 3, 1);
        expect([canvas.width, canvas.height]).toEqual([3, 1]);
        expect([drawn[0].image.width, drawn[0].image.height]).toEqual([3, 1]);
        expect([...drawn[0].image.data]).toEqual([...body]);
    });

    const failures: [what: string, status: number, bytes: number, message: string][] = [
        ["a body one byte short", 200, 15, "Frame has 15 bytes, expected 16"],
        ["a body one byte long", 200, 17, "Frame has 17 bytes, expected 16"],
        ["an empty body", 200, 0, "Frame has 0 bytes, expected 16"],
        ["a missing pin", 404, 0, "Failed to load frame (404)"],
        // The status is looked at before the size.
        ["a server error with a body of the right size", 500, 16, "Failed to load frame (500)"],
        ["a status above the success range", 300, 16, "Failed to load frame (300)"],
    ];

    it.each(failures)("fails on %s", async (_, status, bytes, message) => {
        const drawn = installCanvas(true);
        serve(status, pixels(bytes));
        await expect(loadRawImage("pin/pin-1", 2, 2)).rejects.toThrow(new Error(message));
        expect(drawn).toEqual([]);
    });

    it("fails when the canvas gives no 2-D context", async () => {
        installCanvas(false);
        serve(200, pixels(16));
        const failure = loadRawImage("frame/overlay-0", 2, 2);
        await expect(failure).rejects.toThrow(new Error("Canvas is not available"));
        expect(errorText(await failure.catch((e: unknown) => e))).toBe("Canvas is not available");
    });

    it("passes on the page's own error when the scheme cannot be reached", async () => {
        installCanvas(true);
        vi.stubGlobal(
            "fetch",
            vi.fn(async () => Promise.reject(new TypeError("Load failed"))),
        );
        await expect(loadRawImage("frame/overlay-0", 2, 2)).rejects.toThrow(new TypeError("Load failed"));
    });

    it("gives an empty canvas for an image without pixels", async () => {
        const drawn = installCanvas(true);
        serve(200, new Uint8Array(0));
        const canvas = await loadRawImage("pin/pin-1", 0, 0);
        expect([canvas.width, canvas.height]).toEqual([0, 0]);
        expect(drawn).toEqual([]);
    });
});

function canvasOf(width: number): HTMLCanvasElement {
    const canvas = document.createElement("canvas");
    canvas.width = width;
    return canvas;
}

describe("CanvasHost", () => {
    it("shows its canvas stretched over a host that lets the pointer through", () => {
        const canvas = canvasOf(64);
        const { container } = render(<CanvasHost canvas={canvas} />);
        const host = container.firstElementChild as HTMLDivElement;
        expect(host.tagName).toBe("DIV");
        expect(host.className).toBe(defaultCanvasHostClass);
        expect(defaultCanvasHostClass).toBe("pointer-events-none absolute inset-0 h-full w-full");
        expect([...host.childNodes]).toEqual([canvas]);
        expect([canvas.style.width, canvas.style.height, canvas.style.display]).toEqual(["100%", "100%", "block"]);
        // The pixel size stays; only the picture is scaled.
        expect(canvas.width).toBe(64);
    });

    it("takes the class it is given instead", () => {
        const { container } = render(<CanvasHost canvas={canvasOf(1)} className="rounded-lg" />);
        expect((container.firstElementChild as HTMLElement).className).toBe("rounded-lg");
    });

    it("shows only the new canvas when the canvas changes, and detaches it on unmount", () => {
        const first = canvasOf(1);
        const second = canvasOf(2);
        const { container, rerender, unmount } = render(<CanvasHost canvas={first} />);
        const host = container.firstElementChild as HTMLDivElement;

        rerender(<CanvasHost canvas={second} />);
        expect(container.firstElementChild).toBe(host);
        expect([...host.childNodes]).toEqual([second]);
        expect(first.parentNode).toBeNull();

        unmount();
        expect(second.parentNode).toBeNull();
    });

    it("leaves a canvas alone that another host has taken meanwhile", () => {
        const shared = canvasOf(1);
        const one = render(<CanvasHost canvas={shared} />);
        const other = render(<CanvasHost canvas={shared} />);
        const otherHost = other.container.firstElementChild;
        expect(shared.parentNode).toBe(otherHost);

        one.unmount();
        expect(shared.parentNode).toBe(otherHost);
        other.unmount();
        expect(shared.parentNode).toBeNull();
    });
});

describe("backend", () => {
    let shell: FakeShell;

    beforeEach(() => {
        shell = fakeShell("overlay-0", (call) => ({ answered: call.cmd }));
        window.__SHELL__ = shell;
    });

    const settings = settingsRecord();

    const cases: [method: string, send: () => Promise<unknown>, cmd: string, args: unknown][] = [
        ["getFrameInfo", () => backend.getFrameInfo(), "get_frame_info", {}],
        ["overlayReady", () => backend.overlayReady(true), "overlay_ready", { focus: true }],
        ["cancelCapture", () => backend.cancelCapture(), "cancel_capture", {}],
        ["startCapture", () => backend.startCapture("window", 3), "start_capture", { mode: "window", delayS: 3 }],
        ["startCapture without a delay", () => backend.startCapture("area"), "start_capture", { mode: "area" }],
        [
            "startCapture with no delay",
            () => backend.startCapture("fullscreen", 0),
            "start_capture",
            { mode: "fullscreen", delayS: 0 },
        ],
        ["getPinInfo", () => backend.getPinInfo(), "get_pin_info", {}],
        ["pinAction", () => backend.pinAction("save_as"), "pin_action", { action: "save_as" }],
        ["closePin", () => backend.closePin(), "close_pin", {}],
        ["getSettings", () => backend.getSettings(), "get_settings", {}],
        ["setSettings", () => backend.setSettings(settings), "set_settings", { settings }],
        ["listHistory", () => backend.listHistory(), "list_history", {}],
        ["deleteHistoryItem", () => backend.deleteHistoryItem("id-1"), "delete_history_item", { id: "id-1" }],
        ["revealInFolder", () => backend.revealInFolder("id-2"), "reveal_in_folder", { id: "id-2" }],
        ["openHistoryItem", () => backend.openHistoryItem("id-3"), "open_history_item", { id: "id-3" }],
        ["copyHistoryItem", () => backend.copyHistoryItem("id-4"), "copy_history_item", { id: "id-4" }],
        ["openSaveFolder", () => backend.openSaveFolder(), "open_save_folder", {}],
        ["checkScreenPermission", () => backend.checkScreenPermission(), "check_screen_permission", {}],
        ["requestScreenPermission", () => backend.requestScreenPermission(), "request_screen_permission", {}],
    ];

    it.each(cases)("%s sends its command and gives its answer", async (_, send, cmd, args) => {
        await expect(send()).resolves.toEqual({ answered: cmd });
        expect(shell.calls).toHaveLength(1);
        expect(shell.calls[0].cmd).toBe(cmd);
        expect(shell.calls[0].args).toStrictEqual(args);
        expect(shell.calls[0].options).toBeUndefined();
    });

    it("restartApp sends restart_app and waits for an answer that never comes", async () => {
        const waiting = fakeShell("settings", () => new Promise(() => {}));
        window.__SHELL__ = waiting;
        let settled = false;
        backend.restartApp().then(
            () => (settled = true),
            () => (settled = true),
        );
        await act(async () => {});
        expect(waiting.calls.map((c) => [c.cmd, c.args])).toEqual([["restart_app", {}]]);
        expect(settled).toBe(false);
    });

    it("passes a command's error text on unchanged", async () => {
        window.__SHELL__ = fakeShell("pin-1", () => {
            throw "Pin not found";
        });
        const failure = await backend.getPinInfo().catch((e: unknown) => e);
        expect(failure).toBe("Pin not found");
        expect(errorText(failure)).toBe("Pin not found");
    });

    it("rejects every command when the page runs outside the shell", async () => {
        window.__SHELL__ = undefined;
        await expect(backend.getSettings()).rejects.toThrow("The Glintra shell is not available");
    });

    describe("finishCapture", () => {
        it("sends no image as an empty body with the arguments in x-args", async () => {
            await backend.finishCapture({ x: 10, y: 20.5, w: 300, h: 200 }, "copy");
            const [call] = shell.calls;
            expect(call.cmd).toBe("finish_capture");
            expect(call.args).toBeInstanceOf(Uint8Array);
            expect((call.args as Uint8Array).byteLength).toBe(0);
            expect(finishArgsHeader).toBe("x-args");
            expect(call.options).toEqual({
                headers: { "x-args": '{"rect":{"x":10,"y":20.5,"w":300,"h":200},"action":"copy"}' },
            });
        });

        it("sends the PNG's bytes as the body", async () => {
            const png = Uint8Array.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 1, 2, 3]);
            await backend.finishCapture({ x: 0, y: 0, w: 1, h: 1 }, "pin", png);
            const [call] = shell.calls;
            expect([...(call.args as Uint8Array)]).toEqual([...png]);
            expect(JSON.parse(call.options!.headers!["x-args"])).toEqual({
                rect: { x: 0, y: 0, w: 1, h: 1 },
                action: "pin",
            });
        });

        it("writes rect first and its members in order, whatever object it came from", async () => {
            const rect = { h: 4, w: 3, extra: "dropped", y: 2, x: 1 };
            await backend.finishCapture(rect, "save_as");
            expect(shell.calls[0].options!.headers!["x-args"]).toBe(
                '{"rect":{"x":1,"y":2,"w":3,"h":4},"action":"save_as"}',
            );
        });

        it("gives the saved path", async () => {
            window.__SHELL__ = fakeShell("overlay-0", () => ({ path: "/home/u/Pictures/Glintra/a.png" }));
            await expect(backend.finishCapture({ x: 0, y: 0, w: 1, h: 1 }, "save")).resolves.toEqual({
                path: "/home/u/Pictures/Glintra/a.png",
            });
        });
    });
});

describe("isMac and modKeyLabel", () => {
    const cases: [agent: string, isMac: boolean, label: string][] = [
        [macAgent, true, "⌘"],
        [linuxAgent, false, "Ctrl+"],
        [windowsAgent, false, "Ctrl+"],
        // The test is case-sensitive: "mac" alone is no Mac.
        ["Mozilla/5.0 (X11; Linux) machine", false, "Ctrl+"],
    ];

    it.each(cases)("for %s", async (agent, mac, label) => {
        vi.spyOn(navigator, "userAgent", "get").mockReturnValue(agent);
        vi.resetModules();
        const platform = await import("../src/bridge/platform");
        expect(platform.isMac).toBe(mac);
        expect(platform.modKeyLabel).toBe(label);
    });
});

describe("screen-sized canvases", () => {
    const hide = (persisted: boolean) => window.dispatchEvent(new PageTransitionEvent("pagehide", { persisted }));
    const size = (canvas: HTMLCanvasElement) => [canvas.width, canvas.height];

    it.each([
        ["goes for good", false, [0, 0], false],
        ["is kept for a return", true, [64, 32], true],
    ])("a page that %s: its canvases, shown or not", (_, persisted, pixels, shown) => {
        const stop = releaseCanvasesWhenPageGoes();
        try {
            const shownCanvas = createCanvas(64, 32);
            document.body.appendChild(shownCanvas);
            const offDocument = createCanvas(64, 32);
            const notOurs = document.createElement("canvas");
            notOurs.width = 64;
            notOurs.height = 32;
            document.body.appendChild(notOurs);
            hide(persisted);
            expect(size(shownCanvas)).toEqual(pixels);
            expect(size(offDocument)).toEqual(pixels);
            expect(shownCanvas.isConnected).toBe(shown);
            // The page's other canvases (the annotation layers) are left alone.
            expect(size(notOurs)).toEqual([64, 32]);
            expect(notOurs.isConnected).toBe(true);
        } finally {
            stop();
            document.body.replaceChildren();
        }
    });

    it("empties a canvas once, and none after the listener stops", () => {
        const stop = releaseCanvasesWhenPageGoes();
        const first = createCanvas(8, 8);
        hide(false);
        // A canvas made afterwards (a page that came back) is emptied by the next going only.
        first.width = 8;
        const later = createCanvas(8, 8);
        hide(false);
        expect(size(first)).toEqual([8, 0]);
        expect(size(later)).toEqual([0, 0]);
        stop();
        const after = createCanvas(8, 8);
        hide(false);
        expect(size(after)).toEqual([8, 8]);
    });
});
