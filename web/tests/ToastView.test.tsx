import { act, cleanup, render } from "@testing-library/react";
import { StrictMode } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { decodeToastMessage, ToastView, toastLifetimeMs } from "../src/views/ToastView";
import { fakeShell, type FakeShell } from "./fakeShell";

const label = "toast-0123456789abcdef0123456789abcdef";

// The native side's escaping: every UTF-8 byte but A-Z, a-z, 0-9 and "-._~" as "%" and two
// upper-case hex digits.
function nativeEncode(message: string): string {
    let out = "";
    for (const byte of new TextEncoder().encode(message)) {
        const char = String.fromCharCode(byte);
        out += /[A-Za-z0-9\-._~]/.test(char) ? char : `%${byte.toString(16).toUpperCase().padStart(2, "0")}`;
    }
    return out;
}

describe("decodeToastMessage", () => {
    const cases: [fragment: string, message: string][] = [
        ["#Copied%20to%20clipboard", "Copied to clipboard"],
        ["#Saved%20caf%C3%A9.png", "Saved café.png"],
        ["#%E2%80%A6", "…"],
        ["#%2F%23%25%2B", "/#%+"],
        // "+" is no space here.
        ["#a+b", "a+b"],
        ["#-._~", "-._~"],
        ["#caf%c3%a9", "café"],
        ["", ""],
        ["#", ""],
        ["Saved%20x", "Saved x"],
        // Nothing the native side sends, but nothing breaks the view either.
        ["#100%", "100%"],
        ["#%zz%4", "%zz%4"],
        ["#%C3", "\uFFFD"],
        ["#caf\u00e9", "café"],
    ];

    it.each(cases)("%j shows %j", (fragment, message) => {
        expect(decodeToastMessage(fragment)).toBe(message);
    });

    const messages = [
        "Capture failed: No monitors found",
        "PrintScreen is taken. Using Ctrl+Shift+2 (see Settings)",
        "Saved Glintra 2025-03-01 at 09.41.07.png",
        'Ünïcödé 日本語 🎉 "quotes" <tags> & 100% #1 a/b?c=d',
    ];

    it.each(messages)("gives back %j as the native side encoded it", (message) => {
        expect(decodeToastMessage(`#${nativeEncode(message)}`)).toBe(message);
    });
});

describe("ToastView", () => {
    let shell: FakeShell;

    beforeEach(() => {
        vi.useFakeTimers();
        shell = fakeShell(label);
        window.__SHELL__ = shell;
    });

    afterEach(() => {
        cleanup();
        vi.useRealTimers();
        window.__SHELL__ = undefined;
        window.location.hash = "";
    });

    function show(fragment: string) {
        window.location.hash = fragment;
        return render(<ToastView />);
    }

    it("shows the message in a pill with the bolt before it", () => {
        const { container } = show("#Copied%20to%20clipboard");
        const outer = container.firstElementChild as HTMLElement;
        expect(outer.className).toBe("flex h-full items-center justify-center p-1");

        const pill = outer.firstElementChild as HTMLElement;
        expect(outer.children).toHaveLength(1);
        expect(pill.className).toBe(
            "flex max-w-full items-center gap-2 truncate rounded-full bg-neutral-900/92 px-4 py-2 text-sm font-medium text-white shadow-lg ring-1 ring-white/10",
        );
        expect(pill.style.animation).toBe("toast-in 160ms ease-out");

        const [icon, text] = [...pill.children] as HTMLElement[];
        expect(pill.children).toHaveLength(2);
        expect(icon.tagName.toLowerCase()).toBe("svg");
        expect(icon.getAttribute("class")).toContain("lucide-zap");
        expect(icon.getAttribute("class")).toContain("shrink-0 text-white");
        expect([icon.getAttribute("width"), icon.getAttribute("height")]).toEqual(["15", "15"]);
        expect(icon.getAttribute("fill")).toBe("currentColor");

        expect(text.tagName).toBe("SPAN");
        expect(text.className).toBe("truncate");
        expect(text.textContent).toBe("Copied to clipboard");
    });

    it("shows only the bolt for an empty fragment", () => {
        const { container } = show("");
        const pill = container.firstElementChild!.firstElementChild as HTMLElement;
        expect(pill.querySelector("svg")).not.toBeNull();
        expect(pill.querySelector("span")!.textContent).toBe("");
    });

    it("reads the message once, on its first render", () => {
        const { container, rerender } = show("#first");
        window.location.hash = "#second";
        rerender(<ToastView />);
        expect(container.querySelector("span")!.textContent).toBe("first");
    });

    it(`destroys its own window ${toastLifetimeMs} ms after it mounted`, async () => {
        expect(toastLifetimeMs).toBe(1900);
        show("#Saved%20a.png");
        await act(async () => {
            vi.advanceTimersByTime(1899);
        });
        expect(shell.calls).toEqual([]);
        await act(async () => {
            vi.advanceTimersByTime(1);
        });
        expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([["plugin:window|destroy", { label }]]);
        // Once only.
        await act(async () => {
            vi.advanceTimersByTime(10_000);
        });
        expect(shell.calls).toHaveLength(1);
    });

    it("keeps one timer from the first mount under strict mode", async () => {
        window.location.hash = "#x";
        render(
            <StrictMode>
                <ToastView />
            </StrictMode>,
        );
        await act(async () => {
            vi.advanceTimersByTime(1900);
        });
        expect(shell.calls.map((c) => c.cmd)).toEqual(["plugin:window|destroy"]);
    });

    it("cancels the timer when it unmounts first", async () => {
        const { unmount } = show("#x");
        await act(async () => {
            vi.advanceTimersByTime(1000);
        });
        unmount();
        await act(async () => {
            vi.advanceTimersByTime(5000);
        });
        expect(shell.calls).toEqual([]);
    });

    it("stays quiet when the window cannot be destroyed", async () => {
        window.__SHELL__ = fakeShell(label, () => {
            throw "window `toast-…` not found";
        });
        const { container } = show("#x");
        await act(async () => {
            vi.advanceTimersByTime(1900);
        });
        // An unhandled rejection would fail the run; the view itself is unchanged.
        expect((window.__SHELL__ as FakeShell).calls).toHaveLength(1);
        expect(container.querySelector("span")!.textContent).toBe("x");
    });
});
