// Which page a window shows: the `view` query parameter, else the window label, else "main".
export function pickView(search: string, label: string | undefined): string {
  const fromQuery = new URLSearchParams(search).get('view');
  if (fromQuery) return fromQuery;
  if (label) return label;
  return 'main';
}
