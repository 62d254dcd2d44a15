import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";

describe("ConfirmDialog", () => {
  it("has the default texts in cancel-then-confirm order, and only the backdrop and cancel call onCancel", () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(<ConfirmDialog title="Создать новый пост?" message="m" onConfirm={onConfirm} onCancel={onCancel} />);
    const buttons = [...document.querySelectorAll(".modal-actions button")];
    expect(buttons.map((b) => [b.className, b.textContent, b.getAttribute("type")])).toEqual([
      ["cancel", "Отмена", "button"],
      ["submit", "Подтвердить", "button"],
    ]);
    fireEvent.click(screen.getByText("m"));
    fireEvent.click(document.querySelector(".modal")!);
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector(".modal-overlay")!);
    fireEvent.click(screen.getByText("Отмена"));
    expect(onCancel).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByText("Подтвердить"));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    expect(onCancel).toHaveBeenCalledTimes(2);
  });

  it.each([
    [true, "var(--red)"],
    [false, ""],
  ])("danger %s colours the confirm button %o", (danger, colour) => {
    render(<ConfirmDialog title="t" message="m" confirmText="Создать" danger={danger} onConfirm={() => undefined} onCancel={() => undefined} />);
    const confirm = screen.getByText("Создать") as HTMLElement;
    expect(confirm.style.background).toBe(colour);
    expect(confirm.style.borderColor).toBe(colour);
  });
});
