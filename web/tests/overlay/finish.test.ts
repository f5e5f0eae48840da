// @vitest-environment node
import { describe, expect, it } from "vitest";
import type { CssRect } from "../../src/geometry";
import { canFinish, finishArgsJson, finishSelection, type FinishContext } from "../../src/overlay/finish";
import type { FinishAction } from "../../src/overlay/plugins";

describe("finishArgsJson", () => {
    it.each<[CssRect, FinishAction, string]>([
        [{ x: 100, y: 100, w: 300, h: 200 }, "copy", '{"rect":{"x":100,"y":100,"w":300,"h":200},"action":"copy"}'],
        [{ x: 0.5, y: 10.25, w: 641, h: 0.1 }, "save", '{"rect":{"x":0.5,"y":10.25,"w":641,"h":0.1},"action":"save"}'],
        [
            { x: 0.1 + 0.2, y: 1e-7, w: 1920, h: 1080 },
            "save_as",
            '{"rect":{"x":0.30000000000000004,"y":1e-7,"w":1920,"h":1080},"action":"save_as"}',
        ],
        [{ x: -0, y: 0, w: 3, h: 3 }, "pin", '{"rect":{"x":0,"y":0,"w":3,"h":3},"action":"pin"}'],
    ])("%j %s", (rect, action, json) => {
        expect(finishArgsJson(rect, action)).toBe(json);
    });

    it("writes the members in order whatever the selection's own order, and no others", () => {
        const rect = { h: 4, w: 3, title: "Terminal", y: 2, x: 1 };
        expect(finishArgsJson(rect, "copy")).toBe('{"rect":{"x":1,"y":2,"w":3,"h":4},"action":"copy"}');
    });
});

describe("canFinish", () => {
    it.each<[string, CssRect | null, boolean, boolean]>([
        ["a selection", { x: 0, y: 0, w: 10, h: 10 }, false, true],
        ["one pixel", { x: 5, y: 5, w: 1, h: 1 }, false, true],
        ["no selection", null, false, false],
        ["resized to 0 px wide", { x: 5, y: 5, w: 0, h: 100 }, false, false],
        ["under a pixel high", { x: 5, y: 5, w: 100, h: 0.9 }, false, false],
        ["a finish in progress", { x: 0, y: 0, w: 10, h: 10 }, true, false],
    ])("%s", (_name, selection, busy, expected) => {
        expect(canFinish(selection, busy)).toBe(expected);
    });
});

// A view, scene and bridge that record what the finishing sequence does with them.
function fixture(options: {
    selection?: CssRect | null;
    annotationCount?: number;
    stage?: string | null;
    exportFails?: unknown;
    finishFails?: unknown;
}) {
    const log: string[] = [];
    let busy = false;
    const context: FinishContext<string> = {
        selection: options.selection === undefined ? { x: 10.2, y: 0, w: 101.3, h: 50.7 } : options.selection,
        isBusy: () => busy,
        scale: 1.5,
        annotationCount: options.annotationCount ?? 0,
        stage: options.stage === undefined ? "stage" : options.stage,
        setBusy(value) {
            busy = value;
            log.push(`busy ${value}`);
        },
        async exportPng(stage, selection, scale) {
            log.push(`export ${stage} ${selection.w}x${selection.h} @${scale}`);
            if (options.exportFails !== undefined) throw options.exportFails;
            return new Uint8Array([1, 2, 3]);
        },
        async finishCapture(selection, action, png) {
            log.push(`finish_capture ${action} ${JSON.stringify(selection)} ${png ? png.length : "none"}`);
            if (options.finishFails !== undefined) throw options.finishFails;
            return { path: null };
        },
        errorText: (error) => (error instanceof Error ? error.message : String(error)),
        logError: (message) => log.push(`ERROR ${message}`),
        showBanner: (text) => log.push(`banner ${text}`),
    };
    return { context, log, isBusy: () => busy };
}

describe("finishSelection", () => {
    const selection = '{"x":10.2,"y":0,"w":101.3,"h":50.7}';

    it("sends no image without annotations and stays busy", async () => {
        const { context, log, isBusy } = fixture({});
        await finishSelection("copy", context);
        expect(log).toEqual(["busy true", `finish_capture copy ${selection} none`]);
        expect(isBusy()).toBe(true);
    });

    it("exports the scene when annotations exist", async () => {
        const { context, log } = fixture({ annotationCount: 1 });
        await finishSelection("save", context);
        expect(log).toEqual(["busy true", "export stage 101.3x50.7 @1.5", `finish_capture save ${selection} 3`]);
    });

    it("sends no image when annotations exist but there is no scene", async () => {
        const { context, log } = fixture({ annotationCount: 2, stage: null });
        await finishSelection("pin", context);
        expect(log).toEqual(["busy true", `finish_capture pin ${selection} none`]);
    });

    it.each<[string, Parameters<typeof fixture>[0], string[]]>([
        [
            "the command fails",
            { finishFails: "Capture expired" },
            [
                "busy true",
                `finish_capture save_as ${selection} none`,
                "ERROR finish_capture save_as failed: Capture expired",
                "banner Capture expired",
                "busy false",
            ],
        ],
        [
            "the export fails",
            { annotationCount: 1, exportFails: new Error("Could not encode image") },
            [
                "busy true",
                "export stage 101.3x50.7 @1.5",
                "ERROR finish_capture save_as failed: Could not encode image",
                "banner Could not encode image",
                "busy false",
            ],
        ],
    ])("shows the error and clears busy when %s", async (_name, options, expected) => {
        const { context, log, isBusy } = fixture(options);
        await finishSelection("save_as", context);
        expect(log).toEqual(expected);
        expect(isBusy()).toBe(false);
    });

    it.each<[string, CssRect | null]>([
        ["no selection", null],
        ["a selection resized to 0 px wide", { x: 10, y: 10, w: 0, h: 50 }],
    ])("does nothing with %s", async (_name, rect) => {
        const { context, log } = fixture({ selection: rect });
        await finishSelection("copy", context);
        expect(log).toEqual([]);
    });

    it("starts one finish when two are asked before the first is answered", async () => {
        const { context, log } = fixture({});
        await Promise.all([finishSelection("copy", context), finishSelection("save", context)]);
        expect(log).toEqual(["busy true", `finish_capture copy ${selection} none`]);
    });

    it("lets the user try again after a failure", async () => {
        const first = fixture({ finishFails: "Selection is empty" });
        await finishSelection("copy", first.context);
        const retry = { ...first.context, finishCapture: async () => ({ path: "/tmp/x.png" }) };
        first.log.length = 0;
        await finishSelection("copy", retry);
        expect(first.log).toEqual(["busy true"]);
        expect(first.isBusy()).toBe(true);
    });
});
