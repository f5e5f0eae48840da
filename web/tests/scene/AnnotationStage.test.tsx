import { act, cleanup, render } from "@testing-library/react";
import { createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { SceneStage } from "../../src/overlay/plugins";
import { AnnotationStage } from "../../src/scene";
import { fakeShell } from "../fakeShell";

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    window.__SHELL__ = undefined;
});

describe("a scene that cannot draw", () => {
    it("renders nothing, hands over no stage and logs why, leaving the page alive", async () => {
        const shell = fakeShell("overlay-0");
        window.__SHELL__ = shell;
        // No 2-D context at all: Konva cannot make its canvases.
        vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
        vi.spyOn(console, "error").mockImplementation(() => {});
        const stageRef = createRef<SceneStage | null>();

        let container!: HTMLElement;
        await act(async () => {
            ({ container } = render(
                <div data-testid="page">
                    <AnnotationStage
                        x={10}
                        y={20}
                        w={100}
                        h={50}
                        scale={1}
                        frame={document.createElement("canvas")}
                        onTextRequest={() => {}}
                        stageRef={stageRef}
                    />
                </div>,
            ));
        });

        expect(container.querySelector("[data-testid=page]")?.innerHTML).toBe("");
        expect(stageRef.current ?? null).toBeNull();
        const errors = shell.calls
            .filter((call) => call.cmd === "plugin:log|log" && (call.args as { level: number }).level === 5)
            .map((call) => (call.args as { message: string }).message);
        expect(errors).toHaveLength(1);
        expect(errors[0]).toMatch(/^annotation scene failed: .+/);
    });
});
