import { Zap } from "lucide-react";
import { useEffect, useState } from "react";
import { destroyWindow } from "../shell/window";

// How long a toast stays, from the view's first render. The native side never closes toasts.
export const toastLifetimeMs = 1900;

const hexPair = /^[0-9A-Fa-f]{2}$/;

// The message of a toast from its address fragment ("#Copied%20to%20clipboard", or without the "#").
// The native side escapes every byte of the UTF-8 text but letters, digits and "-._~"; each "%" and
// two hex digits becomes that byte again and every other character stays as it is ("+" included).
export function decodeToastMessage(fragment: string): string {
    const text = fragment.startsWith("#") ? fragment.slice(1) : fragment;
    const encoder = new TextEncoder();
    const bytes: number[] = [];
    for (let i = 0; i < text.length;) {
        const pair = text.slice(i + 1, i + 3);
        if (text[i] === "%" && hexPair.test(pair)) {
            bytes.push(parseInt(pair, 16));
            i += 3;
            continue;
        }
        const point = text.codePointAt(i)!;
        const char = String.fromCodePoint(point);
        bytes.push(...encoder.encode(char));
        i += char.length;
    }
    // A broken sequence shows as U+FFFD instead of failing the view.
    return new TextDecoder("utf-8").decode(new Uint8Array(bytes));
}

export function ToastView() {
    const [message] = useState(() => decodeToastMessage(window.location.hash));

    useEffect(() => {
        const timer = window.setTimeout(() => {
            // A window that cannot be destroyed stays open; there is nothing to show or retry.
            destroyWindow().catch(() => {});
        }, toastLifetimeMs);
        return () => window.clearTimeout(timer);
    }, []);

    return (
        <div className="flex h-full items-center justify-center p-1">
            <div
                className="flex max-w-full items-center gap-2 truncate rounded-full bg-neutral-900/92 px-4 py-2 text-sm font-medium text-white shadow-lg ring-1 ring-white/10"
                style={{ animation: "toast-in 160ms ease-out" }}
            >
                <Zap size={15} fill="currentColor" className="shrink-0 text-white" aria-hidden="true" />
                <span className="truncate">{message}</span>
            </div>
        </div>
    );
}
