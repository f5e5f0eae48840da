import { describe, expect, it } from "vitest";
import { maxPinZoom, minPinZoom, nextPinZoom, zoomedPinSize } from "../../src/pin/zoom";

// Wheel deltas as the web view reports them: negative when the wheel turns away from the user.
const away = -120;
const towards = 120;

function steps(from: number, deltaY: number, count: number): number[] {
    const seen: number[] = [];
    let zoom = from;
    for (let i = 0; i < count; i++) {
        zoom = nextPinZoom(zoom, deltaY);
        seen.push(zoom);
    }
    return seen;
}

describe("nextPinZoom", () => {
    it("takes ten steps towards the user from 1 down to 1 / 1.1 to the tenth", () => {
        const seen = steps(1, towards, 10);
        expect(seen[0]).toBeCloseTo(1 / 1.1, 12);
        expect(seen[9]).toBeCloseTo(Math.pow(1 / 1.1, 10), 12);
        expect(seen[9]).toBeCloseTo(0.386, 3);
    });

    it("steps once per event whatever the wheel's distance", () => {
        expect(nextPinZoom(1, -1)).toBeCloseTo(1.1, 12);
        expect(nextPinZoom(1, -1000)).toBeCloseTo(1.1, 12);
        expect(nextPinZoom(1, 0.01)).toBeCloseTo(1 / 1.1, 12);
        expect(nextPinZoom(1, 5000)).toBeCloseTo(1 / 1.1, 12);
    });

    it("zooms out for an event without vertical movement", () => {
        expect(nextPinZoom(1, 0)).toBeCloseTo(1 / 1.1, 12);
        expect(nextPinZoom(1, -0)).toBeCloseTo(1 / 1.1, 12);
    });

    it.each([
        ["out", towards, minPinZoom, 0.2],
        ["in", away, maxPinZoom, 4],
    ])("stops %s at its bound and stays there", (_, deltaY, bound, value) => {
        expect(bound).toBe(value);
        const seen = steps(1, deltaY, 40);
        const first = seen.indexOf(bound);
        expect(first).toBeGreaterThan(0);
        expect(seen.slice(first)).toEqual(Array(seen.length - first).fill(bound));
        // Every step before the bound is a whole factor of 1.1 away from 1.
        expect(seen[first - 1]).toBeCloseTo(Math.pow(deltaY < 0 ? 1.1 : 1 / 1.1, first), 12);
        expect(nextPinZoom(bound, deltaY)).toBe(bound);
    });

    it("leaves a bound by one step the other way", () => {
        expect(nextPinZoom(4, towards)).toBeCloseTo(4 / 1.1, 12);
        expect(nextPinZoom(0.2, away)).toBeCloseTo(0.22, 12);
    });
});

describe("zoomedPinSize", () => {
    const cases: [base: [number, number], zoom: number, size: [number, number]][] = [
        [[300, 200], 1, [300, 200]],
        [[300, 200], 1.1, [330, 220]],
        [[300, 200], 0.2, [60, 40]],
        [[300, 200], 4, [1200, 800]],
        [[300, 200], Math.pow(1 / 1.1, 10), [116, 77]],
        // Rounded to the nearest whole pixel, halves up.
        [[301, 201], 1.1, [331, 221]],
        [[5, 3], 0.5, [3, 2]],
        [[40, 40], 0.2, [8, 8]],
    ];

    it.each(cases)("%j at %d asks for %j", (base, zoom, size) => {
        expect(zoomedPinSize({ width: base[0], height: base[1] }, zoom)).toEqual({ width: size[0], height: size[1] });
    });
});
