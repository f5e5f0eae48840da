import { defineConfig } from "vitest/config";
import react from "@vitejs/plugin-react";
import tailwindcss from "@tailwindcss/vite";

// The native build embeds whatever lands in ../dist, and it accepts exactly one HTML document, one
// script and one stylesheet: everything below keeps the output to those three files.
export default defineConfig({
    plugins: [react(), tailwindcss()],
    base: "/",
    // Nothing is copied verbatim into the output (no favicon, no static files).
    publicDir: false,
    server: { port: 1420, strictPort: true },
    build: {
        outDir: "../dist",
        emptyOutDir: true,
        // The polyfill is an inline script, which the page's script-src (one hash, for the bundle) refuses.
        modulePreload: { polyfill: false },
        // Small assets would otherwise become extra files or data addresses in the stylesheet.
        assetsInlineLimit: 0,
        rolldownOptions: {
            output: {
                // One chunk: a dynamic import must not add a second script file.
                codeSplitting: false,
            },
        },
    },
    test: {
        environment: "jsdom",
        include: ["tests/**/*.test.{ts,tsx}"],
        setupFiles: ["tests/setup.ts"],
        // The first test of a file that renders whole views also pays for loading them; on a busy
        // machine that alone can pass the default 5 s.
        testTimeout: 20000,
    },
});
