// Placeholder until the view is built: shows its own name so routing can be seen at a glance.
export function OverlayView() {
    return <div data-view="OverlayView">OverlayView</div>;
}
