import { StrictMode, createElement, type ComponentType, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { currentLabel } from "./shell/window";
import { HistoryView } from "./views/HistoryView";
import { OverlayView } from "./views/OverlayView";
import { PinView } from "./views/PinView";
import { SettingsView } from "./views/SettingsView";
import { ToastView } from "./views/ToastView";
import "./styles.css";

export interface ViewRoute {
    el: ReactElement;
    bodyClass: string;
}

interface Route {
    matches: (label: string) => boolean;
    view: ComponentType;
    bodyClass: string;
}

// Tried in order, first match wins; comparisons are case-sensitive.
const routes: readonly Route[] = [
    { matches: (label) => label.startsWith("overlay-"), view: OverlayView, bodyClass: "overlay" },
    { matches: (label) => label.startsWith("pin-"), view: PinView, bodyClass: "pin" },
    { matches: (label) => label.startsWith("toast-"), view: ToastView, bodyClass: "toast" },
    { matches: (label) => label === "history", view: HistoryView, bodyClass: "app" },
];

// Any label no route claims, "settings" among them, gets the settings view.
const fallback: Route = { matches: () => true, view: SettingsView, bodyClass: "app" };

export function viewForLabel(label: string): ViewRoute {
    const route = routes.find((r) => r.matches(label)) ?? fallback;
    return { el: createElement(route.view), bodyClass: route.bodyClass };
}

export function boot(): void {
    const { el, bodyClass } = viewForLabel(currentLabel());
    document.body.classList.add(bodyClass);
    const container = document.getElementById("root");
    if (!container) {
        throw new Error("Page has no #root element");
    }
    createRoot(container).render(<StrictMode>{el}</StrictMode>);
}

boot();
