// Today's date for a page, moved on by the clock's timer at each local midnight (`lateMs` after it),
// so what shows the date turns over with the clock and not only when it happens to draw again.
import { useEffect, useState } from 'react';
import { systemClock, type Clock, type Timer } from './clock';
import { addLocalDays } from './localDate';

export function useToday(lateMs = 0, clock: Clock = systemClock): Date {
  const [today, setToday] = useState(() => new Date(clock.now()));
  useEffect(() => {
    let timer: Timer | null = null;
    // A timer that fires early finds the same day and waits for the rest.
    const arm = () => {
      const now = new Date(clock.now());
      timer = clock.later(addLocalDays(now, 1).getTime() - now.getTime() + lateMs, () => {
        setToday(new Date(clock.now()));
        arm();
      });
    };
    arm();
    return () => clock.cancel(timer);
  }, [lateMs, clock]);
  return today;
}
