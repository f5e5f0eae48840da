import { describe, expect, it } from "vitest";
import { pinMenuBottomRoom, pinMenuRightRoom, placePinMenu } from "../../src/pin/menu";

describe("placePinMenu", () => {
    it("keeps 136 px to the right edge and 140 px to the bottom edge", () => {
        expect([pinMenuRightRoom, pinMenuBottomRoom]).toEqual([136, 140]);
    });

    const cases: [what: string, anchor: [number, number], view: [number, number], place: [number, number]][] = [
        ["a small pin shows the menu partly outside", [10, 10], [120, 80], [-16, -60]],
        ["room on both sides keeps the pointer", [50, 60], [800, 600], [50, 60]],
        ["the exact limits keep the pointer", [664, 460], [800, 600], [664, 460]],
        ["near the right edge moves left only", [700, 60], [800, 600], [664, 60]],
        ["near the bottom edge moves up only", [50, 590], [800, 600], [50, 460]],
        ["in the corner moves both ways", [799, 599], [800, 600], [664, 460]],
    ];

    it.each(cases)("%s", (_, [x, y], [width, height], [left, top]) => {
        expect(placePinMenu({ x, y }, width, height)).toEqual({ left, top });
    });
});
