// Draws the current toast with its title, its text and a close button.
import { Toast, ToastClose, ToastDescription, ToastTitle, ToastViewport } from './Toast';
import { useToastStore } from './toastStore';

export function Toaster() {
  const current = useToastStore((state) => state.current);
  const dismiss = useToastStore((state) => state.dismiss);
  return (
    <>
      {current && (
        <Toast key={current.id} variant={current.variant} onOpenChange={(open) => open || dismiss(current.id)}>
          <div className="grid gap-1">
            <ToastTitle>{current.title}</ToastTitle>
            {current.description && <ToastDescription>{current.description}</ToastDescription>}
          </div>
          <ToastClose />
        </Toast>
      )}
      <ToastViewport />
    </>
  );
}
