import { cloneElement, isValidElement, useEffect, useLayoutEffect, useRef, useState } from "react";
import type { CSSProperties, MouseEvent as ReactMouseEvent, ReactElement, ReactNode } from "react";
import { createPortal } from "react-dom";

interface TooltipProps {
  children: ReactNode;
  text: string;
  delay?: number;
}

type HoverHandlers = {
  onMouseEnter?: (e: ReactMouseEvent) => void;
  onMouseLeave?: (e: ReactMouseEvent) => void;
};

const tipStyle: CSSProperties = {
  position: "fixed",
  background: "#252545",
  color: "#e0e0e0",
  padding: "6px 10px",
  borderRadius: 4,
  fontSize: 12,
  whiteSpace: "nowrap",
  zIndex: 99999,
  boxShadow: "0 4px 12px rgba(0, 0, 0, 0.4)",
  pointerEvents: "none",
};

/** Space kept between a tip and the window's edge. */
const EDGE = 4;

/** A hover tip placed where the mouse entered; it does not follow the mouse afterwards. */
export function Tooltip({ children, text, delay = 500 }: TooltipProps) {
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);

  // A tip near the right or bottom edge moves back inside the window instead of being cut.
  const tipRef = useRef<HTMLDivElement | null>(null);
  useLayoutEffect(() => {
    const el = tipRef.current;
    if (!el || !pos) return;
    const { width, height } = el.getBoundingClientRect();
    const maxX = window.innerWidth - width - EDGE;
    const maxY = window.innerHeight - height - EDGE;
    el.style.left = `${Math.max(EDGE, Math.min(pos.x, maxX))}px`;
    el.style.top = `${Math.max(EDGE, Math.min(pos.y, maxY))}px`;
  }, [pos, text]);

  if (!isValidElement(children)) return <>{children}</>;
  const child = children as ReactElement<HoverHandlers>;
  const own = child.props;

  const onMouseEnter = (e: ReactMouseEvent) => {
    const at = { x: e.clientX, y: e.clientY };
    cancel();
    timer.current = setTimeout(() => {
      timer.current = null;
      setPos({ x: at.x + 12, y: at.y + 16 });
    }, delay);
    own.onMouseEnter?.(e);
  };
  const onMouseLeave = (e: ReactMouseEvent) => {
    cancel();
    setPos(null);
    own.onMouseLeave?.(e);
  };

  return (
    <>
      {cloneElement(child, { onMouseEnter, onMouseLeave })}
      {pos && text
        ? createPortal(
            <div ref={tipRef} role="tooltip" style={{ ...tipStyle, left: pos.x, top: pos.y }}>
              {text}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
