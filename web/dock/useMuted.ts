// Whether the system sound is muted, polled while the sound button shows.
import { useEffect, useState } from 'react';
import * as api from '../api';

export const MUTE_POLL_MS = 1200;

export function useMuted(soundShown: boolean): boolean {
  const [muted, setMuted] = useState(false);
  useEffect(() => {
    if (!soundShown) return;
    let live = true;
    const ask = () =>
      api.getSystemSoundState().then(
        (state) => live && setMuted(state?.muted === true),
        () => {},
      );
    void ask();
    const timer = setInterval(ask, MUTE_POLL_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [soundShown]);
  return muted;
}
