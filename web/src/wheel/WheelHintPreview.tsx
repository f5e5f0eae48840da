// A small picture of what the wheel is changing, drawn in the hint's colour at the new value.

import type { CSSProperties, ReactNode } from "react";
import { stepRadius } from "../editor/annotation";
import { unreachable } from "../unreachable";
import type { WheelHint } from "./hintStore";

// Lifts the drawing off whatever screen image lies under the hint.
const shadow: CSSProperties = { filter: "drop-shadow(0 1px 2px rgba(0,0,0,0.45))", display: "block" };

// Step digits stay readable on the two light palette colours.
const darkDigitColors: ReadonlySet<string> = new Set(["#FFFFFF", "#FFCC00"]);

function Svg({ width, height, children }: { width: number; height: number; children: ReactNode }) {
    return (
        <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} style={shadow}>
            {children}
        </svg>
    );
}

function StrokeCurve({ hint }: { hint: WheelHint }) {
    const marker = hint.kind === "marker";
    const e = marker ? 4 * hint.stroke : hint.stroke;
    const W = Math.max(64, 3.2 * e);
    const H = Math.max(28, 1.6 * e + 12);
    const s = e / 2 + 2;
    return (
        <Svg width={W} height={H}>
            <path
                d={`M ${s} ${0.68 * H} C ${0.32 * W} ${0.05 * H} ${0.55 * W} ${0.95 * H} ${W - s} ${0.32 * H}`}
                fill="none"
                stroke={hint.color}
                strokeWidth={e}
                strokeLinecap="round"
                strokeLinejoin="round"
                opacity={marker ? 0.4 : 1}
            />
        </Svg>
    );
}

function Line({ hint }: { hint: WheelHint }) {
    const k = hint.stroke;
    const W = Math.max(64, 3.5 * k);
    const H = k + 10;
    const s = k / 2 + 2;
    return (
        <Svg width={W} height={H}>
            <line x1={s} y1={H / 2} x2={W - s} y2={H / 2} stroke={hint.color} strokeWidth={k} strokeLinecap="round" />
        </Svg>
    );
}

function Arrow({ hint }: { hint: WheelHint }) {
    const k = hint.stroke;
    const a = 6 + 2.5 * k;
    const W = Math.max(72, 3 * k + 1.6 * a);
    const H = Math.max(k, a) + 10;
    const mid = H / 2;
    const tip = W - 2;
    const base = W - 2 - a;
    return (
        <Svg width={W} height={H}>
            <line
                x1={k / 2 + 2}
                y1={mid}
                x2={base}
                y2={mid}
                stroke={hint.color}
                strokeWidth={k}
                strokeLinecap="round"
            />
            <polygon
                points={`${tip},${mid} ${base},${mid - a / 2} ${base},${mid + a / 2}`}
                fill={hint.color}
                stroke={hint.color}
                strokeWidth={k}
                strokeLinejoin="round"
            />
        </Svg>
    );
}

function Box({ hint }: { hint: WheelHint }) {
    const k = hint.stroke;
    const B = Math.max(40, 3.2 * k);
    const C = Math.max(28, 2.4 * k);
    const outline = { fill: "none", stroke: hint.color, strokeWidth: k };
    return (
        <Svg width={B + k} height={C + k}>
            {hint.kind === "ellipse" ? (
                <ellipse cx={(B + k) / 2} cy={(C + k) / 2} rx={B / 2} ry={C / 2} {...outline} />
            ) : (
                <rect x={k / 2} y={k / 2} width={B} height={C} rx={2} {...outline} />
            )}
        </Svg>
    );
}

function Step({ hint }: { hint: WheelHint }) {
    const r = stepRadius(hint.stroke);
    const c = r + 2;
    return (
        <Svg width={2 * r + 4} height={2 * r + 4}>
            <circle cx={c} cy={c} r={r} fill={hint.color} stroke="#fff" strokeWidth={2} />
            <text
                x={c}
                y={c}
                textAnchor="middle"
                dominantBaseline="central"
                fontSize={1.1 * r}
                fontWeight={700}
                fill={darkDigitColors.has(hint.color) ? "black" : "white"}
            >
                1
            </text>
        </Svg>
    );
}

// A striped or checkered swatch seen through the effect, clipped to a small rounded box.
function Swatch({ layer }: { layer: CSSProperties }) {
    return (
        <div
            data-testid="wheel-hint-swatch"
            style={{ position: "relative", width: 80, height: 40, borderRadius: 6, overflow: "hidden" }}
        >
            <div style={{ position: "absolute", inset: -16, ...layer }} />
        </div>
    );
}

export function WheelHintPreview({ hint }: { hint: WheelHint }) {
    switch (hint.kind) {
        case "pen":
        case "marker":
            return <StrokeCurve hint={hint} />;
        case "line":
            return <Line hint={hint} />;
        case "arrow":
            return <Arrow hint={hint} />;
        case "rect":
        case "ellipse":
            return <Box hint={hint} />;
        case "step":
            return <Step hint={hint} />;
        case "text":
            return (
                <span
                    className="block font-semibold"
                    style={{ ...shadow, color: hint.color, lineHeight: 1, fontSize: hint.fontSize }}
                >
                    Aa
                </span>
            );
        case "blur":
            return (
                <Swatch
                    layer={{
                        background:
                            "repeating-linear-gradient(90deg, #fff 0 6px, #6b7280 6px 10px, #e5e7eb 10px 16px, #374151 16px 20px)",
                        filter: `blur(${Math.min(12, hint.strength / 2)}px)`,
                    }}
                />
            );
        case "pixelate":
            return (
                <Swatch
                    layer={{
                        backgroundImage: "repeating-conic-gradient(#d1d5db 0 25%, #4b5563 0 50%)",
                        backgroundSize: `${2 * hint.strength}px ${2 * hint.strength}px`,
                    }}
                />
            );
        default:
            return unreachable(hint.kind);
    }
}
