import { StrictMode, createElement, type ComponentType, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { releaseCanvasesWhenPageGoes } from "./bridge/canvases";
import { chromePlugin } from "./overlay/chrome";
import type { OverlayPlugins } from "./overlay/plugins";
import { scenePlugin } from "./scene";
import { currentLabel } from "./shell/window";
import { HistoryView } from "./views/HistoryView";
import { OverlayPluginsContext, OverlayView } from "./views/OverlayView";
import { PinView } from "./views/PinView";
import { SettingsView } from "./views/SettingsView";
import { ToastView } from "./views/ToastView";
import { wheelPlugin } from "./wheel";
import "./styles.css";

// The overlay's plug-ins in this page: every one is built in.
export const overlayPlugins: OverlayPlugins = { scene: scenePlugin, chrome: chromePlugin, wheel: wheelPlugin };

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
    releaseCanvasesWhenPageGoes();
    const container = document.getElementById("root");
    if (!container) {
        throw new Error("Page has no #root element");
    }
    createRoot(container).render(
        <StrictMode>
            <OverlayPluginsContext value={overlayPlugins}>{el}</OverlayPluginsContext>
        </StrictMode>,
    );
}

boot();
