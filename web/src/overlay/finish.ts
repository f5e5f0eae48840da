// Finishing a capture from the overlay: the arguments of the finish_capture request, and the
// finishing sequence with its busy flag, export and failure banner. The bridge, the scene's export
// and the view's state are passed in, so the sequence runs the same under test.

import type { CssRect } from "../geometry";
import type { FinishAction } from "./plugins";

// The JSON of {rect, action} that the native side reads from the "x-args" header: rect first with
// its members in the order x, y, w, h, numbers in their shortest exact decimal form (fractions kept),
// no white space. Other members a selection may carry are left out.
export function finishArgsJson(rect: CssRect, action: FinishAction): string {
    return JSON.stringify({ rect: { x: rect.x, y: rect.y, w: rect.w, h: rect.h }, action });
}

// A selection under one pixel either way has nothing to capture.
export function canFinish(selection: CssRect | null, busy: boolean): selection is CssRect {
    return selection !== null && !busy && selection.w >= 1 && selection.h >= 1;
}

// What finishSelection needs from the view, the scene and the bridge.
export interface FinishContext<Stage> {
    selection: CssRect | null;
    // Read at the call rather than from a render's snapshot, so that two finishing keys pressed
    // before the view re-renders still start one finish.
    isBusy(): boolean;
    scale: number;
    annotationCount: number;
    stage: Stage | null;
    setBusy(busy: boolean): void;
    exportPng(stage: Stage, selection: CssRect, scale: number): Promise<Uint8Array>;
    // Without an image the request goes with an empty body and the native side crops the frame itself.
    finishCapture(selection: CssRect, action: FinishAction, png?: Uint8Array): Promise<unknown>;
    errorText(error: unknown): string;
    logError(message: string): void;
    showBanner(text: string): void;
}

// Resolves once the request has been answered (or refused). On success busy stays set: the native
// side is closing every overlay. On failure the selection, the shapes and their history stay so the
// user can try again or cancel.
export async function finishSelection<Stage>(action: FinishAction, context: FinishContext<Stage>): Promise<void> {
    const { selection } = context;
    if (!canFinish(selection, context.isBusy())) return;
    context.setBusy(true);
    try {
        const png =
            context.annotationCount > 0 && context.stage !== null
                ? await context.exportPng(context.stage, selection, context.scale)
                : undefined;
        await context.finishCapture(selection, action, png);
    } catch (error) {
        const text = context.errorText(error);
        context.logError(`finish_capture ${action} failed: ${text}`);
        context.showBanner(text);
        context.setBusy(false);
    }
}
