// Fails when the page's modules import each other in a ring, and lists every ring it finds.
//
//   node scripts/check-cycles.mjs [folder]      (default: src)
//
// The tests call checkCycles in their own process: loading the TypeScript compiler again for each
// case would take seconds on a busy machine.
//
// Relative imports of .ts and .tsx files are followed, type-only ones included: a ring of types
// still means neither module can be read, moved or tested without the other. Packages and other
// files (stylesheets) are not part of the graph.

import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";

const extensions = [".ts", ".tsx"];
// Enough to show what is wrong in a tangle without printing every way round it.
const maxCycles = 50;

function sourceFiles(folder) {
    const files = [];
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
        const path = join(folder, entry.name);
        if (entry.isDirectory()) files.push(...sourceFiles(path));
        else if (extensions.some((ext) => entry.name.endsWith(ext)) && !entry.name.endsWith(".d.ts")) files.push(path);
    }
    return files;
}

function isFile(path) {
    return existsSync(path) && statSync(path).isFile();
}

// The file a relative specifier names, as the bundler finds it, or null when it is not a source file.
function resolveImport(from, specifier) {
    const base = resolve(dirname(from), specifier);
    const candidates = [
        ...(extensions.some((ext) => base.endsWith(ext)) ? [base] : []),
        ...extensions.map((ext) => base + ext),
        ...extensions.map((ext) => join(base, "index" + ext)),
    ];
    return candidates.find(isFile) ?? null;
}

function importGraph(root) {
    const graph = new Map();
    for (const file of sourceFiles(root)) {
        const { importedFiles } = ts.preProcessFile(readFileSync(file, "utf8"), true, true);
        const targets = new Set();
        for (const { fileName } of importedFiles) {
            if (!fileName.startsWith(".")) continue;
            const target = resolveImport(file, fileName);
            if (target) targets.add(target);
        }
        graph.set(file, [...targets].sort());
    }
    return graph;
}

// The strongly connected components: each file mapped to the id of its component. Only files
// that share a component can lie on one cycle.
function components(graph) {
    const index = new Map();
    const low = new Map();
    const component = new Map();
    const stack = [];
    let next = 0;
    const visit = (file) => {
        index.set(file, next);
        low.set(file, next);
        next++;
        stack.push(file);
        for (const target of graph.get(file) ?? []) {
            if (!index.has(target)) {
                visit(target);
                low.set(file, Math.min(low.get(file), low.get(target)));
            } else if (!component.has(target)) {
                low.set(file, Math.min(low.get(file), index.get(target)));
            }
        }
        if (low.get(file) === index.get(file)) {
            let member;
            do {
                member = stack.pop();
                component.set(member, file);
            } while (member !== file);
        }
    };
    for (const file of graph.keys()) if (!index.has(file)) visit(file);
    return component;
}

// Every simple cycle, each listed once, starting at its first file in sorted order.
function findCycles(graph, limit = maxCycles) {
    const order = [...graph.keys()].sort();
    const rank = new Map(order.map((file, index) => [file, index]));
    const component = components(graph);
    const cycles = [];
    for (const start of order) {
        const path = [start];
        const onPath = new Set(path);
        // Later files of the same component only: a cycle through an earlier file was listed from it.
        const open = (file) => component.get(file) === component.get(start) && rank.get(file) > rank.get(start);
        const walk = (file) => {
            for (const next of graph.get(file) ?? []) {
                if (cycles.length >= limit) return;
                if (next === start) cycles.push([...path, start]);
                else if (open(next) && !onPath.has(next)) {
                    path.push(next);
                    onPath.add(next);
                    walk(next);
                    onPath.delete(next);
                    path.pop();
                }
            }
        };
        walk(start);
        if (cycles.length >= limit) break;
    }
    return cycles;
}

// Prints one line for each cycle under root; returns the exit status.
export function checkCycles(root, print) {
    const cycles = findCycles(importGraph(root));
    for (const cycle of cycles) {
        print("import cycle: " + cycle.map((file) => relative(root, file)).join(" -> "));
    }
    if (cycles.length >= maxCycles) print(`(stopped after ${maxCycles} cycles)`);
    return cycles.length === 0 ? 0 : 1;
}

if (process.argv[1] && resolve(process.argv[1]) === fileURLToPath(import.meta.url)) {
    process.exitCode = checkCycles(resolve(process.argv[2] ?? "src"), console.error);
}
