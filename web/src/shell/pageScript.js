// @ts-check
// window.__SHELL__: the page's side of the shell, injected by the native shell (shell/page_script.cpp)
// into every page of the embedded origin before the page's own script runs. The shell embeds this
// file as it is, inside a function of its own, and calls installShell with the window's label and
// the addresses its helper answers through shared memory: nothing here reaches the global scope
// but window.__SHELL__. It keeps its own references to fetch, JSON and the typed arrays so that a
// page replacing them cannot redirect the shell's traffic, and the object is frozen on a
// non-writable property so that it cannot be replaced either.
"use strict";

/* exported installShell */

/**
 * The shell's helper in the web process: answers a GET of `address` with (status, headers, body),
 * status 0 when it declines.
 * @typedef {(address: string, done: (status: number, headers: [string, string][], body: Uint8Array<ArrayBuffer>) => void) => void} SharedBytes
 */

/**
 * @param {string} label the window's label
 * @param {string[]} sharedAddresses address prefixes the helper answers
 */
function installShell(label, sharedAddresses) {
    const fetchFn = window.fetch.bind(window);
    const parse = JSON.parse,
        stringify = JSON.stringify;
    const isArray = Array.isArray,
        isInteger = Number.isInteger;
    /** @type {Map<number, { fn: (data: unknown) => void, once: boolean }>} */
    const callbacks = new Map();
    let nextCallback = 1;

    /**
     * @param {(data: unknown) => void} fn
     * @param {boolean} [once]
     */
    function transformCallback(fn, once) {
        const id = nextCallback++;
        callbacks.set(id, { fn, once: !!once });
        return id;
    }

    /** @param {number} id */
    function unregisterCallback(id) {
        callbacks.delete(id);
    }

    /**
     * @param {number} id
     * @param {unknown} data
     */
    function runCallback(id, data) {
        const entry = callbacks.get(id);
        if (!entry) return false;
        if (entry.once) callbacks.delete(id);
        entry.fn(data);
        return true;
    }

    /**
     * @param {unknown} value
     * @returns {value is number[]}
     */
    function isByteList(value) {
        return isArray(value) && value.every((n) => isInteger(n) && n >= 0 && n < 256);
    }

    /** @type {ShellGlobal["invoke"]} */
    async function invoke(cmd, args, options) {
        const headers = new Headers((options && options.headers) || {});
        let body;
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
            body = /** @type {BodyInit} */ (args);
            headers.set("Content-Type", "application/octet-stream");
        } else if (isByteList(args)) {
            body = new Uint8Array(args);
            headers.set("Content-Type", "application/octet-stream");
        } else {
            body = stringify(args === undefined ? {} : args);
            headers.set("Content-Type", "application/json");
        }
        const response = await fetchFn("ipc://localhost/" + encodeURIComponent(cmd), {
            method: "POST",
            body,
            headers,
        });
        const text = await response.text();
        /** @type {unknown} */
        let value = null;
        if (text.length > 0) {
            try {
                value = parse(text);
            } catch {
                value = text;
            }
        }
        if (response.ok) return value;
        throw value;
    }

    // Addresses whose plain GET is answered through shared memory by the shell's helper in the web
    // process (one copy instead of a scheme's many small reads). The answer is the Response the
    // scheme would give; when the helper declines (status 0) or is missing, the scheme answers.
    const nullBodyStatus = [101, 103, 204, 205, 304];
    const helperOf = () => /** @type {{ __SHELL_SHARED_BYTES__?: SharedBytes }} */ (/** @type {unknown} */ (window));
    let sharedBytes = helperOf().__SHELL_SHARED_BYTES__;

    /**
     * @param {RequestInfo | URL} input
     * @param {RequestInit | undefined} init
     */
    function sharedAddress(input, init) {
        if (typeof sharedBytes !== "function") sharedBytes = helperOf().__SHELL_SHARED_BYTES__;
        if (typeof sharedBytes !== "function") return null;
        const address = typeof input === "string" ? input : input instanceof URL ? input.href : null;
        // A query or a fragment, or any option but the GET method, leaves the request to the scheme.
        if (address === null || address.includes("?") || address.includes("#")) return null;
        if (init !== undefined && init !== null) {
            const options = Object.keys(init);
            if (options.some((name) => name !== "method")) return null;
            if (init.method !== undefined && String(init.method).toUpperCase() !== "GET") return null;
        }
        return sharedAddresses.some((prefix) => address.startsWith(prefix)) ? address : null;
    }

    // What a page may read of a cross-origin answer's headers, as fetch() itself filters them.
    const safelistedHeaders = [
        "cache-control",
        "content-language",
        "content-length",
        "content-type",
        "expires",
        "last-modified",
        "pragma",
    ];

    /**
     * @param {string} address
     * @param {[string, string][]} headers
     */
    function visibleHeaders(address, headers) {
        if (address.startsWith(location.origin + "/")) return headers;
        const exposed = new Set(safelistedHeaders);
        for (const [name, value] of headers) {
            if (name.toLowerCase() === "access-control-expose-headers") {
                for (const item of value.split(",")) exposed.add(item.trim().toLowerCase());
            }
        }
        if (exposed.has("*")) return headers.filter(([name]) => name.toLowerCase() !== "set-cookie");
        return headers.filter(([name]) => exposed.has(name.toLowerCase()));
    }

    // The helper made the page's copy of the bytes already: the first whole read of the body as an
    // ArrayBuffer gets that buffer itself rather than another copy (megabytes for a frame; even
    // reaching response.body copies). Afterwards the body counts as used, as after any read.
    const bodyUsedOf = /** @type {(this: Response) => boolean} */ (
        Object.getOwnPropertyDescriptor(Response.prototype, "bodyUsed")?.get
    );
    const bodyReaders = /** @type {const} */ (["arrayBuffer", "blob", "bytes", "formData", "json", "text"]).filter(
        (name) => name in Response.prototype,
    );

    /**
     * @param {Response} response
     * @param {Uint8Array<ArrayBuffer>} body
     */
    function handOverOnce(response, body) {
        let handed = false;
        const used = () => handed || bodyUsedOf.call(response);
        Object.defineProperty(response, "bodyUsed", { get: used });
        for (const name of bodyReaders) {
            const read = /** @type {(this: Response, ...args: unknown[]) => Promise<unknown>} */ (
                Response.prototype[name]
            );
            Object.defineProperty(response, name, {
                value: function (/** @type {unknown[]} */ ...args) {
                    if (handed) return Promise.reject(new TypeError("Body has already been used"));
                    if (name !== "arrayBuffer" || used()) return read.apply(response, args);
                    handed = true;
                    return Promise.resolve(body.buffer);
                },
            });
        }
    }

    /**
     * @param {RequestInfo | URL} input
     * @param {RequestInit} [init]
     * @returns {Promise<Response>}
     */
    function fetchShared(input, init) {
        const address = sharedAddress(input, init);
        if (address === null || sharedBytes === undefined) return fetchFn(input, init);
        const helper = sharedBytes;
        return new Promise((resolve) => {
            helper(address, (status, headers, body) => {
                try {
                    if (status === 0) throw new Error("declined");
                    const visible = visibleHeaders(address, headers);
                    const nullBody = nullBodyStatus.includes(status);
                    const response = new Response(nullBody ? null : body, { status, headers: visible });
                    if (!nullBody) handOverOnce(response, body);
                    // As a fetched answer reads: where it came from, and whether it crossed origins.
                    Object.defineProperty(response, "url", { value: address });
                    Object.defineProperty(response, "type", {
                        value: address.startsWith(location.origin + "/") ? "basic" : "cors",
                    });
                    resolve(response);
                } catch {
                    resolve(fetchFn(input, init));
                }
            });
        });
    }

    if (sharedAddresses.length > 0) {
        window.fetch = fetchShared;
    }

    // The pointer presses and releases the page has received: input the shell kept for a page that was
    // not shown yet goes on to it pointer first, and its keys only once those have arrived (WebKit
    // sends keys on a path of their own, which would overtake them).
    let buttonsSeen = 0;
    const countButton = () => {
        buttonsSeen += 1;
    };
    window.addEventListener("pointerdown", countButton, true);
    window.addEventListener("pointerup", countButton, true);

    /** @type {ShellGlobal & { buttonsSeen(): number }} */
    const shell = Object.freeze({
        label,
        invoke,
        transformCallback,
        unregisterCallback,
        runCallback,
        buttonsSeen: () => buttonsSeen,
    });
    Object.defineProperty(window, "__SHELL__", {
        value: shell,
        writable: false,
        configurable: false,
        enumerable: false,
    });
}

/** @typedef {import("./core").ShellGlobal} ShellGlobal */
