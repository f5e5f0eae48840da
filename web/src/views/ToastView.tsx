// Placeholder until the view is built: shows its own name so routing can be seen at a glance.
export function ToastView() {
    return <div data-view="ToastView">ToastView</div>;
}
