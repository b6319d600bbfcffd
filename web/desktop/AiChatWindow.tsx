// The page of the AI chat window: one day's conversation with the maker's chat service, its answers
// streamed into the last bubble. Answers are drawn as text only.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type KeyboardEvent } from 'react';
import { flushSync } from 'react-dom';
import { Bot, CornerDownLeft, SendHorizontal, Sparkles, User, X } from 'lucide-react';
import { DRAG_REGION_ATTRIBUTE, getCurrentWindow, loadSettings, onAiChatQuery, onSettingsUpdated, type UnlistenFn } from '../api';
import {
  brokenAnswer,
  buildChatHistory,
  createMessageId,
  createPieceBatcher,
  createSessionWriter,
  EMPTY_ANSWER_TEXT,
  greetingMessage,
  loadChatSession,
  QUICK_PROMPTS,
  saveChatSession,
  storedWhileStreaming,
  streamAiChat,
  type AiChatMessage,
} from './aiChat';
import { localDateKey } from '../common/localDate';
import { followTheme, type WindowThemeMode } from '../shared/windowTheme';
import './aiChat.css';

const PAGE_CLASSES = { html: 'ai-chat-document', body: 'ai-chat-body', root: 'ai-chat-root' } as const;

function applyBodyTheme(mode: WindowThemeMode): void {
  document.body.classList.remove('theme-light', 'theme-dark');
  document.body.classList.add(`theme-${mode}`);
}

function useThemeChoice(): void {
  const [choice, setChoice] = useState<unknown>('dark');
  useEffect(() => {
    let off: UnlistenFn | null = null;
    let gone = false;
    loadSettings().then(
      (settings) => !gone && setChoice(settings?.theme || 'dark'),
      () => !gone && setChoice('system'),
    );
    onSettingsUpdated((settings) => setChoice(settings?.theme || 'dark')).then(
      (unlisten) => (gone ? unlisten() : (off = unlisten)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  // This page logs nothing when its window cannot tell the theme.
  useEffect(() => followTheme(choice, applyBodyTheme, () => {}), [choice]);
}

const initialQuery = () => new URLSearchParams(window.location.search).get('q') ?? '';

export function AiChatWindow() {
  const [input, setInput] = useState(initialQuery);
  const [messages, setMessages] = useState<AiChatMessage[]>(() => loadChatSession());
  const [busy, setBusy] = useState(false);
  const [pending, setPending] = useState(() => initialQuery().trim());
  const sendingLock = useRef(false);
  const conversationDay = useRef(localDateKey(new Date()));
  const messagesRef = useRef(messages);
  messagesRef.current = messages;
  const inputRef = useRef(input);
  inputRef.current = input;
  const inFlight = useRef<AbortController | null>(null);
  // The id of the reply that is arriving.
  const streaming = useRef<string | null>(null);
  const listRef = useRef<HTMLDivElement>(null);
  const textareaRef = useRef<HTMLTextAreaElement>(null);
  useThemeChoice();

  useEffect(() => {
    const html = document.documentElement;
    const root = document.getElementById('root');
    html.classList.add(PAGE_CLASSES.html);
    document.body.classList.add(PAGE_CLASSES.body);
    root?.classList.add(PAGE_CLASSES.root);
    const focus = setTimeout(() => textareaRef.current?.focus(), 80);
    return () => {
      clearTimeout(focus);
      inFlight.current?.abort();
      html.classList.remove(PAGE_CLASSES.html);
      document.body.classList.remove(PAGE_CLASSES.body, 'theme-light', 'theme-dark');
      root?.classList.remove(PAGE_CLASSES.root);
    };
  }, []);

  // The session is written after every change of the list (while an answer streams, at most every
  // 500 ms and as if it broke there, and once more when it ends).
  const writer = useRef(createSessionWriter(() => saveChatSession(storedWhileStreaming(messagesRef.current, streaming.current))));
  useEffect(() => () => writer.current.dispose(), []);
  useEffect(() => writer.current.changed(busy), [messages, busy]);
  useEffect(() => {
    const list = listRef.current;
    list?.scrollTo?.({ top: list.scrollHeight, behavior: 'smooth' });
  }, [messages, busy]);

  const send = useCallback((given?: string) => {
    const text = (given ?? inputRef.current).trim();
    if (!text || sendingLock.current) return;
    sendingLock.current = true;
    let base = messagesRef.current;
    const today = localDateKey(new Date());
    if (today !== conversationDay.current) {
      conversationDay.current = today;
      base = [greetingMessage()];
    }
    setInput('');
    const question: AiChatMessage = { id: createMessageId('user'), role: 'user', content: text };
    const reply: AiChatMessage = { id: createMessageId('assistant'), role: 'assistant', content: '' };
    const list = [...base, question, reply];
    messagesRef.current = list;
    setMessages(list);
    setBusy(true);
    const setReply = (change: (content: string) => string) =>
      setMessages((current) => current.map((m) => (m.id === reply.id ? { ...m, content: change(m.content) } : m)));
    let received = false;
    const controller = new AbortController();
    inFlight.current = controller;
    streaming.current = reply.id;
    // Drawn at once, so the batcher sees what the drawing cost.
    const batcher = createPieceBatcher((text) => flushSync(() => setReply((content) => content + text)));
    controller.signal.addEventListener('abort', () => batcher.dispose());
    streamAiChat(
      buildChatHistory(list),
      (piece) => {
        received = true;
        batcher.push(piece);
      },
      { signal: controller.signal },
    )
      .then(
        () => {
          batcher.flush();
          if (!received) setReply(() => EMPTY_ANSWER_TEXT);
        },
        () => {
          batcher.flush();
          setReply(brokenAnswer);
        },
      )
      .finally(() => {
        streaming.current = null;
        sendingLock.current = false;
        if (inFlight.current === controller) inFlight.current = null;
        setBusy(false);
      });
  }, []);

  // A query from the URL or from `ai-chat-query` waits until no reply streams and the input still holds it.
  useEffect(() => {
    let off: UnlistenFn | null = null;
    let gone = false;
    onAiChatQuery((query) => {
      const text = typeof query === 'string' ? query.trim() : '';
      if (!text) return;
      setPending(text);
      setInput(text);
    }).then(
      (unlisten) => (gone ? unlisten() : (off = unlisten)),
      () => {},
    );
    return () => {
      gone = true;
      off?.();
    };
  }, []);
  useEffect(() => {
    if (!pending || busy || sendingLock.current || input.trim() !== pending) return;
    setPending('');
    send(pending);
  }, [input, busy, pending, send]);

  // The text area grows with its text up to 110 px.
  useLayoutEffect(() => {
    const area = textareaRef.current;
    if (!area) return;
    area.style.height = 'auto';
    area.style.height = `${Math.min(area.scrollHeight, 110)}px`;
  }, [input]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey || event.nativeEvent.isComposing) return;
    event.preventDefault();
    if (!busy) send();
  };

  const close = () => {
    try {
      void getCurrentWindow()
        .close()
        .catch(() => {});
    } catch {
      // not inside the shell
    }
  };

  return (
    <div className="ai-chat-window">
      <div className="ai-chat-card">
        <header className="ai-chat-titlebar" {...{ [DRAG_REGION_ATTRIBUTE]: '' }}>
          <span className="ai-chat-badge">
            <Sparkles size={15} />
          </span>
          <span className="ai-chat-title">岚狸 AI</span>
          <button type="button" className="ai-chat-close" aria-label="关闭" onClick={close}>
            <X size={15} />
          </button>
        </header>
        <div className="ai-chat-heading">
          <div className="ai-chat-eyebrow">Orvelane Assistant</div>
          <h1>有什么想问的？</h1>
        </div>
        <div className="ai-chat-messages" ref={listRef} aria-live="polite">
          {messages.map((message) => (
            <div key={message.id} className={`ai-chat-row is-${message.role}`}>
              <span className="ai-chat-avatar">{message.role === 'assistant' ? <Bot size={16} /> : <User size={16} />}</span>
              <div className="ai-chat-bubble">
                {busy && message.role === 'assistant' && message.content === '' ? (
                  <span className="ai-chat-dots" aria-label="正在回复">
                    <i />
                    <i />
                    <i />
                  </span>
                ) : (
                  message.content
                )}
              </div>
            </div>
          ))}
        </div>
        <div className="ai-chat-prompts">
          {QUICK_PROMPTS.map((prompt) => (
            <button key={prompt} type="button" disabled={busy} onClick={() => send(prompt)}>
              {prompt}
            </button>
          ))}
        </div>
        <div className="ai-chat-composer">
          <textarea
            ref={textareaRef}
            rows={1}
            placeholder="输入问题，按 Enter 发送…"
            value={input}
            onChange={(event) => setInput(event.target.value)}
            onKeyDown={onKeyDown}
          />
          <button type="button" className="ai-chat-send" aria-label="发送" disabled={busy || input.trim() === ''} onClick={() => send()}>
            {busy ? <CornerDownLeft size={18} /> : <SendHorizontal size={18} />}
          </button>
        </div>
      </div>
    </div>
  );
}
