// The weather pictures by weather code (our own 100 x 100 PNGs in assets/weather), and the picture
// element: a code without a picture ("transparent" or unknown) leaves an empty square of the size.
const pictures = import.meta.glob<string>('../../common/assets/weather/*.png', { eager: true, import: 'default' });

export const WEATHER_ICON_IMAGES: Readonly<Record<string, string>> = Object.fromEntries(
  Object.entries(pictures).map(([path, url]) => [path.slice(path.lastIndexOf('/') + 1, -'.png'.length), url]),
);

export function WeatherIcon({ code, size }: { code: string; size: number }) {
  const src = Object.prototype.hasOwnProperty.call(WEATHER_ICON_IMAGES, code) ? WEATHER_ICON_IMAGES[code] : undefined;
  if (!src) return <span className="weather-icon is-empty" style={{ width: size, height: size }} aria-hidden="true" />;
  return <img className="weather-icon" src={src} width={size} height={size} alt="" style={{ objectFit: 'contain' }} draggable={false} />;
}
