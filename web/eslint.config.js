// The page's lint rules: the recommended JavaScript and TypeScript sets and React's rules of hooks.
// `npm run lint` fails on any finding, warnings included; a rule that is wrong for one place is
// switched off there, with the reason beside it.
import js from "@eslint/js";
import reactHooks from "eslint-plugin-react-hooks";
import globals from "globals";
import tseslint from "typescript-eslint";

export default tseslint.config(
    { ignores: ["node_modules"] },
    js.configs.recommended,
    ...tseslint.configs.recommended,
    reactHooks.configs.flat.recommended,
    {
        languageOptions: { globals: { ...globals.browser, ...globals.node } },
        linterOptions: { reportUnusedDisableDirectives: "error" },
    },
    // The shell's script, injected into every page before the page's own (the native shell embeds
    // it), is a plain script: it is no module, and the shell calls its one function.
    {
        files: ["src/shell/pageScript.js"],
        languageOptions: { sourceType: "script" },
    },
);
