// Placeholder until the view is built: shows its own name so routing can be seen at a glance.
export function PinView() {
    return <div data-view="PinView">PinView</div>;
}
