// The 3-D Earth behind the main screen, with one point per location that has a passing sampling
// event. globe.gl (three.js) is loaded on first use, so the page's first script stays small.
import type { GlobeInstance } from 'globe.gl';
import { Loader2 } from 'lucide-react';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useUserSettings } from '../settings/useUserSettings';
import { useUiStore } from '../state/uiStore';
import { CLICK_ALTITUDE, CLICK_TRANSITION_MS, GLOBE_BACKGROUND, GLOBE_TEXTURE, pointStyleOf } from './globeSettings';
import type { GlobePoint } from './points';
import type { PointRow } from './queries';
import { useGlobePoints } from './useGlobePoints';

/** The globe instance on its host element, for scripts that drive the page in tests. */
export type GlobeHost = HTMLDivElement & { globe?: GlobeInstance };

/** The scene does not change by itself, so it is drawn only while the user or the data move it. */
const IDLE_MS = 3000;
const WAKING_EVENTS = ['pointermove', 'pointerdown', 'mousemove', 'mousedown', 'wheel', 'touchstart', 'keydown'] as const;

function useRenderWhileActive(globe: GlobeInstance | null, host: HTMLElement | null) {
  const wake = useRef<() => void>(() => undefined);
  useEffect(() => {
    if (!globe || !host) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const awake = () => {
      globe.resumeAnimation();
      clearTimeout(timer);
      timer = setTimeout(() => globe.pauseAnimation(), IDLE_MS);
    };
    // a hidden page draws nothing: the globe stops at once and waits to be woken
    const awakeWhileShown = () => {
      if (document.hidden) {
        clearTimeout(timer);
        globe.pauseAnimation();
      } else awake();
    };
    wake.current = awakeWhileShown;
    for (const name of WAKING_EVENTS) host.addEventListener(name, awake, { passive: true });
    document.addEventListener('visibilitychange', awakeWhileShown);
    awakeWhileShown();
    return () => {
      clearTimeout(timer);
      wake.current = () => undefined;
      for (const name of WAKING_EVENTS) host.removeEventListener(name, awake);
      document.removeEventListener('visibilitychange', awakeWhileShown);
    };
  }, [globe, host]);
  return wake;
}

function useWindowSize() {
  const [size, setSize] = useState(() => ({ width: window.innerWidth, height: window.innerHeight }));
  useEffect(() => {
    const resized = () => setSize({ width: window.innerWidth, height: window.innerHeight });
    window.addEventListener('resize', resized);
    return () => window.removeEventListener('resize', resized);
  }, []);
  return size;
}

export function GlobeComponent() {
  const { rows, points, firstLoad, error: queryError } = useGlobePoints();
  const { userSettings } = useUserSettings();
  const setSelectedRightItem = useUiStore((s) => s.setSelectedRightItem);
  const { width, height } = useWindowSize();
  const host = useRef<GlobeHost>(null);
  const [globe, setGlobe] = useState<GlobeInstance | null>(null);
  const [ready, setReady] = useState(false);
  const [drawError, setDrawError] = useState<Error | null>(null);
  const wakeRef = useRef<() => void>(() => undefined);
  const rowsRef = useRef<readonly PointRow[]>(rows);
  rowsRef.current = rows;
  const error = queryError ?? drawError;
  const showGlobe = !firstLoad && !queryError;
  const wake = useRenderWhileActive(globe, globe ? host.current : null);

  useEffect(() => {
    const element = host.current;
    if (!showGlobe || !element) return;
    let made: GlobeInstance | null = null;
    let gone = false;
    void import('globe.gl')
      .then(({ default: Globe }) => {
        if (gone) return;
        made = new Globe(element, { waitForGlobeReady: true })
          .globeImageUrl(GLOBE_TEXTURE)
          .backgroundColor(GLOBE_BACKGROUND)
          .pointLat('lat')
          .pointLng('lng')
          .pointLabel('name')
          .enablePointerInteraction(true)
          .onGlobeReady(() => setReady(true))
          .onPointClick((point) => {
            const row = rowsRef.current.find((r) => r.id === (point as GlobePoint).id);
            if (!row) return;
            setSelectedRightItem({ id: row.id, lat: row.lat as number, long: row.long as number, label: row.label, char_id: row.char_id });
            made?.pointOfView({ lat: row.lat as number, lng: row.long as number, altitude: CLICK_ALTITUDE }, CLICK_TRANSITION_MS);
            wakeRef.current();
          });
        element.globe = made;
        // the instance is callable, so React must not take it for an updater
        setGlobe(() => made);
      })
      .catch((failure: unknown) => {
        // no WebGL, or the globe library failed to load
        if (!gone) setDrawError(failure instanceof Error ? failure : new Error(String(failure), { cause: failure }));
      });
    return () => {
      gone = true;
      delete element.globe;
      made?._destructor();
      // globe.gl leaves its canvas and tooltip behind in the host element
      element.replaceChildren();
      setGlobe(null);
      setReady(false);
    };
  }, [showGlobe, setSelectedRightItem]);

  wakeRef.current = () => wake.current();

  const style = pointStyleOf(userSettings);
  // the points are handed over, and drawn, only when they differ: a query that runs again with the
  // same points (a save's tables changing, say) leaves the globe still
  const pointsRef = useRef(points);
  pointsRef.current = points;
  const pointsKey = useMemo(() => JSON.stringify(points.map((p) => [p.id, p.lat, p.lng, p.name])), [points]);
  useEffect(() => {
    globe
      ?.pointsData(pointsRef.current)
      .pointColor(() => style.color)
      .pointRadius(style.radius)
      .pointAltitude(style.altitude);
    wake.current();
  }, [globe, pointsKey, style.color, style.radius, style.altitude, wake]);

  useEffect(() => {
    globe?.width(width).height(height);
    wake.current();
  }, [globe, width, height, wake]);

  useEffect(() => {
    if (ready) wake.current();
  }, [ready, wake]);

  return (
    <section
      aria-label="Globe"
      data-slot="globe"
      data-points={showGlobe ? points.length : undefined}
      data-ready={ready || undefined}
      className="absolute inset-0 overflow-hidden bg-black"
    >
      {firstLoad && (
        <div className="flex h-full w-full items-center justify-center" role="status" aria-label="Loading globe">
          <Loader2 className="h-10 w-10 animate-spin text-cyan-300/80" />
        </div>
      )}
      {error && (
        <div className="flex h-full w-full items-center justify-center p-8">
          <p role="alert" className="max-w-lg text-center text-sm text-red-300">
            {`Error loading globe data: ${error.message}`}
          </p>
        </div>
      )}
      <div ref={host} hidden={!showGlobe || Boolean(drawError)} className="h-full w-full" />
    </section>
  );
}
