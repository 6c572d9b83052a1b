// Opens the chat assistant; a refusal of the native side shows in red above the button.
import { MessageCircle } from 'lucide-react';
import { useState } from 'react';
import { useAuthStore } from '../state/authStore';
import { settings } from '../config/settings';
import { Button } from '../ui/Button';
import { invokeHost, rejectionText } from '../platform/host';

export function ChatButton() {
  const [rejection, setRejection] = useState<string | null>(null);

  const open = () => {
    setRejection(null);
    const { user, userId, organizationId } = useAuthStore.getState();
    invokeHost('create_chatbot_session', {
      api_key: settings.chatApiKey,
      email: user?.email ?? '',
      user_id: userId ?? '',
      org_id: organizationId ?? '',
    }).catch((reason: unknown) => setRejection(rejectionText(reason)));
  };

  return (
    <div className="fixed bottom-4 right-4 z-[9999] flex flex-col items-end gap-2">
      {rejection && (
        <p role="status" className="max-w-xs rounded-md bg-background/90 px-3 py-2 text-right text-sm text-red-600 shadow dark:text-red-400">
          {rejection}
        </p>
      )}
      <Button onClick={open} className="shadow-lg">
        <MessageCircle />
        Open Chatbot
      </Button>
    </div>
  );
}
