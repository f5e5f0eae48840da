// @vitest-environment node
// The import-cycle check that npm test runs over src/, on small trees of its own.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import { checkCycles } from "../../scripts/check-cycles.mjs";

let root: string | null = null;

afterEach(() => {
    if (root) rmSync(root, { recursive: true, force: true });
    root = null;
});

// Writes the files of a tree and runs the check over it.
function check(files: Record<string, string>) {
    root = mkdtempSync(join(tmpdir(), "cycles-"));
    for (const [path, text] of Object.entries(files)) {
        mkdirSync(dirname(join(root, path)), { recursive: true });
        writeFileSync(join(root, path), text);
    }
    const lines: string[] = [];
    const status = checkCycles(root, (line) => lines.push(line));
    return { status, lines };
}

describe("check-cycles", () => {
    it("fails and lists every ring, type-only imports and folder indexes included", () => {
        const { status, lines } = check({
            "a.ts": 'import type { B } from "./b";\nexport type A = B;\n',
            "b.tsx": 'export { C as B } from "./c";\n',
            "c/index.ts": 'import "../a";\nimport { D } from "../d";\nexport type C = typeof D;\n',
            "d.ts": 'export const D = await import("./c/index.ts");\n',
            "self.ts": 'import "./self";\n',
        });
        expect(status).toBe(1);
        expect(lines).toEqual([
            "import cycle: a.ts -> b.tsx -> c/index.ts -> a.ts",
            "import cycle: c/index.ts -> d.ts -> c/index.ts",
            "import cycle: self.ts -> self.ts",
        ]);
    });

    it("passes a tree without rings, whatever it imports from packages, stylesheets and comments", () => {
        const { status, lines } = check({
            "main.tsx":
                'import { a } from "./a";\nimport "./styles.css";\nimport React from "react";\nexport { a, React };\n',
            "a.ts": '// import "./main";\n/* import { x } from "./main"; */\nexport const a = "import \'./main\'";\n',
            "styles.css": '@import "./main";\n',
        });
        expect(lines).toEqual([]);
        expect(status).toBe(0);
    });
});
