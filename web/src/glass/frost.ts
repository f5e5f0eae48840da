// The frosted look of the glass panels, made by the page itself.
//
// The browser draws backdrop filters only when it composites, and the program has it paint in
// software, which shows a window far sooner. Every glass panel lies over a picture the page holds
// (an overlay's frozen frame, a pin's image), so the page blurs and saturates a small copy of that
// picture once, and each panel shows it as its lowest background layer, fixed to the window: wherever
// a panel stands, it shows the frosted picture of just the part of the window it covers.

import type { CssRect, Size } from "../geometry";

export interface GlassLook {
    // Standard deviation of the Gaussian blur, in CSS pixels.
    blur: number;
    // 1 leaves the colours as they are.
    saturation: number;
}

export const glassLook: GlassLook = { blur: 30, saturation: 1.9 };
export const chipLook: GlassLook = { blur: 20, saturation: 1.8 };

// CSS pixels per pixel of the frosted copy. The narrowest blur still spreads over a few of its
// pixels, so the copy shows no blocks once the browser stretches it back, and a whole 4K screen makes
// a copy of 480 × 270.
export const FROST_STEP = 8;

// Pixels as a 2-D canvas holds them: RGBA rows, top to bottom.
export interface Pixels {
    data: Uint8ClampedArray;
    width: number;
    height: number;
}

// The size of the frosted copy of a picture that covers `css` CSS pixels, whatever its own pixels.
export function frostSize(css: Size): Size {
    return { w: Math.max(1, Math.ceil(css.w / FROST_STEP)), h: Math.max(1, Math.ceil(css.h / FROST_STEP)) };
}

// Widths of three box blurs that, one after the other, blur like a Gaussian of this standard
// deviation (odd widths, so each box is centred on its pixel).
export function boxWidths(sigma: number): [number, number, number] {
    const passes = 3;
    const ideal = Math.sqrt((12 * sigma * sigma) / passes + 1);
    let lower = Math.floor(ideal);
    if (lower % 2 === 0) lower -= 1;
    const upper = lower + 2;
    const lowerCount = Math.round(
        (12 * sigma * sigma - passes * lower * lower - 4 * passes * lower - 3 * passes) / (-4 * lower - 4),
    );
    const widths = [0, 1, 2].map((pass) => (pass < lowerCount ? lower : upper));
    return [widths[0], widths[1], widths[2]];
}

// One box blur along lines of `length` pixels (RGB, three floats each), `pixelStep` floats apart,
// `lineStep` floats between the starts of lines. Beyond its ends a line repeats its end pixels, so
// the picture's edge neither darkens nor lightens. A running sum per channel: each pixel costs the
// same whatever the width.
function boxPass(
    from: Float32Array,
    to: Float32Array,
    lines: number,
    length: number,
    lineStep: number,
    pixelStep: number,
    width: number,
) {
    const radius = (width - 1) / 2;
    const last = length - 1;
    const share = 1 / width;
    for (let line = 0; line < lines; line++) {
        const base = line * lineStep;
        let r = 0;
        let g = 0;
        let b = 0;
        for (let i = -radius; i <= radius; i++) {
            const at = base + Math.min(Math.max(i, 0), last) * pixelStep;
            r += from[at];
            g += from[at + 1];
            b += from[at + 2];
        }
        for (let i = 0; i < length; i++) {
            const at = base + i * pixelStep;
            to[at] = r * share;
            to[at + 1] = g * share;
            to[at + 2] = b * share;
            const enter = base + Math.min(i + radius + 1, last) * pixelStep;
            const leave = base + Math.max(i - radius, 0) * pixelStep;
            r += from[enter] - from[leave];
            g += from[enter + 1] - from[leave + 1];
            b += from[enter + 2] - from[leave + 2];
        }
    }
}

// The CSS saturate() matrix, applied in place.
function saturate(rgb: Float32Array, amount: number) {
    const s = amount;
    for (let i = 0; i < rgb.length; i += 3) {
        const r = rgb[i];
        const g = rgb[i + 1];
        const b = rgb[i + 2];
        rgb[i] = (0.213 + 0.787 * s) * r + (0.715 - 0.715 * s) * g + (0.072 - 0.072 * s) * b;
        rgb[i + 1] = (0.213 - 0.213 * s) * r + (0.715 + 0.285 * s) * g + (0.072 - 0.072 * s) * b;
        rgb[i + 2] = (0.213 - 0.213 * s) * r + (0.715 - 0.715 * s) * g + (0.072 + 0.928 * s) * b;
    }
}

// The frosted copy: the pixels of a picture shrunk to its frostSize, blurred and saturated as a
// glass of this look would show the picture that covers `css` CSS pixels. Opaque.
export function frostPixels(small: Pixels, css: Size, look: GlassLook): Uint8ClampedArray<ArrayBuffer> {
    const { width, height } = small;
    const count = width * height;
    const rgb = new Float32Array(count * 3);
    for (let i = 0; i < count; i++) {
        rgb[i * 3] = small.data[i * 4];
        rgb[i * 3 + 1] = small.data[i * 4 + 1];
        rgb[i * 3 + 2] = small.data[i * 4 + 2];
    }
    const spare = new Float32Array(count * 3);
    // The blur is in CSS pixels; each axis of the copy has its own share of them.
    const across = boxWidths((look.blur * width) / css.w);
    const down = boxWidths((look.blur * height) / css.h);
    for (let pass = 0; pass < 3; pass++) {
        boxPass(rgb, spare, height, width, width * 3, 3, across[pass]);
        boxPass(spare, rgb, width, height, 3, width * 3, down[pass]);
    }
    saturate(rgb, look.saturation);
    const out = new Uint8ClampedArray(count * 4);
    for (let i = 0; i < count; i++) {
        out[i * 4] = rgb[i * 3];
        out[i * 4 + 1] = rgb[i * 3 + 1];
        out[i * 4 + 2] = rgb[i * 3 + 2];
        out[i * 4 + 3] = 255;
    }
    return out;
}

// The background layers a glass panel shows beneath its own: the shades that lie over the picture
// (rectangles in window coordinates, in this colour), then the frosted picture stretched over the
// whole window. Fixed to the window, they line up with the picture wherever the panel is.
export function underLayers(url: string, shades: readonly CssRect[], colour: string): string {
    const fill = `linear-gradient(${colour}, ${colour})`;
    return [
        ...shades.map((r) => `${fill} ${r.x}px ${r.y}px / ${r.w}px ${r.h}px no-repeat fixed`),
        `url("${url}") 0 0 / 100% 100% no-repeat fixed`,
    ].join(", ");
}
