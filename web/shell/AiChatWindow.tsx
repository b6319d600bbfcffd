// Root of the AI chat window (the chat page itself comes with the chat work).
export function AiChatWindow() {
  return <div className="ai-chat-window" />;
}
