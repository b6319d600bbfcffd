// The marks on running applications: the attention pulse of a new badge, and the bounce of a launch.
import { useEffect, useMemo, useState } from 'react';
import type { RunningApp } from '../api';
import { createAttentionMarks, createBounces } from './dockBarTimers';
import { badgeText } from './dockModel';

export interface RunningMarks {
  // Running application ids whose badge just changed.
  attention: ReadonlySet<string>;
  // Entry id to the bounce's number, a new one restarting the animation.
  bounces: ReadonlyMap<string, number>;
  bounce: (entryId: string) => void;
}

export function useRunningMarks(running: readonly RunningApp[]): RunningMarks {
  const [attention, setAttention] = useState<ReadonlySet<string>>(new Set());
  const [bounces, setBounces] = useState<ReadonlyMap<string, number>>(new Map());

  const attentionMarks = useMemo(() => createAttentionMarks(setAttention), []);
  useEffect(() => () => attentionMarks.dispose(), [attentionMarks]);
  useEffect(() => {
    attentionMarks.update(new Map(running.map((r) => [r.id, badgeText(r.notificationBadge) || null])));
  }, [running, attentionMarks]);

  const timers = useMemo(() => createBounces(setBounces), []);
  useEffect(() => () => timers.dispose(), [timers]);
  return { attention, bounces, bounce: timers.start };
}
