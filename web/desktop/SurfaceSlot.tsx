// Draws a part of another page group through its loader (once per page, through loadPageModule); while
// it loads, or when the slot is empty or the load failed, the fallback (nothing by default) is drawn.
import { useEffect, useState, type ComponentType, type ReactNode } from 'react';
import { loadPageModule } from './loadPageModule';

export type Loader<P> = () => Promise<ComponentType<P>>;

const loaded = new Map<Loader<never>, Promise<ComponentType<never>>>();

export function loadSlot<P>(loader: Loader<P>): Promise<ComponentType<P>> {
  let p = loaded.get(loader as Loader<never>);
  if (!p) {
    p = loadPageModule(loader as Loader<never>);
    loaded.set(loader as Loader<never>, p);
  }
  return p as unknown as Promise<ComponentType<P>>;
}

export function SurfaceSlot<P extends object>(props: { loader: Loader<P> | null | undefined; props: P; fallback?: ReactNode }) {
  const { loader } = props;
  const [Component, setComponent] = useState<ComponentType<P> | null>(null);
  useEffect(() => {
    if (!loader) return;
    let live = true;
    loadSlot(loader).then(
      (c) => live && setComponent(() => c),
      (error: unknown) => console.error('unable to load a part of the surface', error),
    );
    return () => {
      live = false;
    };
  }, [loader]);
  if (!loader || !Component) return <>{props.fallback ?? null}</>;
  return <Component {...props.props} />;
}
