import { describe, expect, it } from "vitest";
import {
    boxWidths,
    chipLook,
    FROST_STEP,
    frostPixels,
    frostSize,
    glassLook,
    underLayers,
    type GlassLook,
    type Pixels,
} from "../../src/glass/frost";
import type { Size } from "../../src/geometry";

// A small copy of width × height whose pixels come from rgb(x, y).
function picture(width: number, height: number, rgb: (x: number, y: number) => [number, number, number]): Pixels {
    const data = new Uint8ClampedArray(width * height * 4);
    for (let y = 0; y < height; y++) {
        for (let x = 0; x < width; x++) {
            data.set([...rgb(x, y), 255], (y * width + x) * 4);
        }
    }
    return { data, width, height };
}

// The CSS size a copy of this size stands for.
const cssOf = (p: Pixels): Size => ({ w: p.width * FROST_STEP, h: p.height * FROST_STEP });

const red = (data: Uint8ClampedArray, width: number, x: number, y: number) => data[(y * width + x) * 4];

function spread(values: number[]): { mean: number; variance: number } {
    const total = values.reduce((a, b) => a + b, 0);
    const mean = values.reduce((a, v, i) => a + v * i, 0) / total;
    const variance = values.reduce((a, v, i) => a + v * (i - mean) ** 2, 0) / total;
    return { mean, variance };
}

function deviation(values: number[]): number {
    const mean = values.reduce((a, b) => a + b, 0) / values.length;
    return Math.sqrt(values.reduce((a, v) => a + (v - mean) ** 2, 0) / values.length);
}

describe("frostSize", () => {
    it("depends only on the CSS size the picture covers, and is never empty", () => {
        expect(frostSize({ w: 1920, h: 1080 })).toEqual({ w: 240, h: 135 });
        // A pin of 300 × 3 CSS pixels.
        expect(frostSize({ w: 300, h: 3 })).toEqual({ w: 38, h: 1 });
    });
});

describe("boxWidths", () => {
    it.each([2.5, 3.75, 10])("three odd boxes that together blur like a Gaussian of sigma %s", (sigma) => {
        const widths = boxWidths(sigma);
        for (const width of widths) expect(width % 2).toBe(1);
        // A box of width w adds (w² − 1) / 12 to the variance.
        const variance = widths.reduce((a, w) => a + (w * w - 1) / 12, 0);
        expect(Math.sqrt(variance)).toBeCloseTo(sigma, 0);
    });
});

describe("frostPixels", () => {
    const looks: [string, GlassLook][] = [
        ["glass", glassLook],
        ["glass-chip", chipLook],
    ];

    it.each(looks)("%s: one bright pixel spreads as wide as the look's blur, in the copy's pixels", (_, look) => {
        const p = picture(81, 81, (x, y) => (x === 40 && y === 40 ? [255, 255, 255] : [0, 0, 0]));
        const out = frostPixels(p, cssOf(p), { ...look, saturation: 1 });
        const row = Array.from({ length: 81 }, (_, x) => red(out, 81, x, 40));
        const column = Array.from({ length: 81 }, (_, y) => red(out, 81, 40, y));
        const sigma = look.blur / FROST_STEP;
        for (const line of [row, column]) {
            const { mean, variance } = spread(line);
            expect(mean).toBeCloseTo(40, 5);
            expect(Math.sqrt(variance)).toBeGreaterThan(sigma * 0.85);
            expect(Math.sqrt(variance)).toBeLessThan(sigma * 1.15);
        }
    });

    it("blurs in CSS pixels: a copy that stands for twice the CSS size blurs half as far", () => {
        const p = picture(81, 81, (x, y) => (x === 40 && y === 40 ? [255, 255, 255] : [0, 0, 0]));
        const look = { ...glassLook, saturation: 1 };
        const width = (css: Size) =>
            Math.sqrt(spread(Array.from({ length: 81 }, (_, x) => red(frostPixels(p, css, look), 81, x, 40))).variance);
        const css = cssOf(p);
        expect(width({ w: css.w * 2, h: css.h * 2 }) / width(css)).toBeCloseTo(0.5, 1);
    });

    it("turns sharp detail into an even surface, and leaves an even one as it is up to the edges", () => {
        // Text-like detail: cells of one copy pixel, black and white.
        const sharp = picture(60, 40, (x, y) => ((x + y) % 2 ? [255, 255, 255] : [0, 0, 0]));
        const frosted = frostPixels(sharp, cssOf(sharp), glassLook);
        const reds = (data: Uint8ClampedArray) => Array.from({ length: 60 * 40 }, (_, i) => data[i * 4]);
        expect(deviation(reds(sharp.data))).toBeGreaterThan(120);
        expect(deviation(reds(frosted))).toBeLessThan(2);

        const even = picture(60, 40, () => [90, 90, 90]);
        const out = frostPixels(even, cssOf(even), glassLook);
        for (let i = 0; i < out.length; i += 4) expect([...out.subarray(i, i + 4)]).toEqual([90, 90, 90, 255]);
    });

    it("lines up with the picture: an edge stays where it was", () => {
        // White right of column 30 and below row 20.
        const p = picture(60, 40, (x, y) => (x >= 30 && y >= 20 ? [255, 255, 255] : [0, 0, 0]));
        const out = frostPixels(p, cssOf(p), { ...chipLook, saturation: 1 });
        // Half-way up the edge, its blurred profile is symmetric around it.
        const across = (x: number) => red(out, 60, x, 39);
        const down = (y: number) => red(out, 60, 59, y);
        for (let d = 1; d < 8; d++) {
            expect(across(29 - d) + across(30 + d)).toBeGreaterThan(250);
            expect(across(29 - d) + across(30 + d)).toBeLessThan(260);
            expect(down(19 - d) + down(20 + d)).toBeGreaterThan(250);
            expect(down(19 - d) + down(20 + d)).toBeLessThan(260);
        }
    });

    it("saturates after the blur as CSS does, leaving greys grey", () => {
        const p = picture(8, 8, (x) => (x < 4 ? [200, 100, 100] : [128, 128, 128]));
        const out = frostPixels(p, { w: 8000, h: 8000 }, { blur: 0, saturation: 1.9 });
        // saturate(190%) of rgb(200, 100, 100) by the matrix of the filter effects.
        expect([...out.subarray(0, 4)]).toEqual([255, 81, 81, 255]);
        expect([...out.subarray(7 * 4, 8 * 4)]).toEqual([128, 128, 128, 255]);
    });
});

describe("underLayers", () => {
    it("puts the shades over the frosted picture, both fixed to the window, the picture over all of it", () => {
        const layers = underLayers("blob:frost", [{ x: 0, y: 0, w: 1920, h: 300.5 }], "rgba(0,0,0,0.35)");
        expect(layers).toBe(
            "linear-gradient(rgba(0,0,0,0.35), rgba(0,0,0,0.35)) 0px 0px / 1920px 300.5px no-repeat fixed, " +
                'url("blob:frost") 0 0 / 100% 100% no-repeat fixed',
        );
        expect(underLayers("blob:frost", [], "black")).toBe('url("blob:frost") 0 0 / 100% 100% no-repeat fixed');
    });
});
