import { cloneElement, isValidElement, useEffect, useRef, useState } from "react";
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

/** A hover tip placed where the mouse entered; it does not follow the mouse afterwards. */
export function Tooltip({ children, text, delay = 500 }: TooltipProps) {
  const [pos, setPos] = useState<{ x: number; y: number } | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const cancel = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => cancel, []);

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
        ? createPortal(<div role="tooltip" style={{ ...tipStyle, left: pos.x, top: pos.y }}>{text}</div>, document.body)
        : null}
    </>
  );
}
