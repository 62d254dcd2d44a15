import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { VornConfig } from "./types";
import { VornSetupLogin, type VornSetupLoginProps } from "./VornSetupLogin";

const CONFIG: VornConfig = { vornCode: "DEMO01", vornName: "Demo Vorn", vornId: 1, pcNumber: "PC-7" };

function setup(over: Partial<VornSetupLoginProps> = {}) {
  const props: VornSetupLoginProps = {
    vornConfig: null,
    onGuestLogin: vi.fn(async () => ({ success: true })),
    onSetupVorn: vi.fn(async () => ({ success: true as const, config: CONFIG })),
    onRemoveVornConfig: vi.fn(() => true),
    getHostname: vi.fn(async () => "PC-1"),
    toast: null,
    ...over,
  };
  const view = render(<VornSetupLogin {...props} />);
  return { props, ...view };
}

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const codeField = () => screen.getByPlaceholderText("LUMEN4187") as HTMLInputElement;
const pcField = () => screen.getByPlaceholderText("PC-15") as HTMLInputElement;

beforeEach(() => localStorage.clear());
afterEach(() => vi.unstubAllGlobals());

describe("first run", () => {
  it("opens the dialog by itself with the host name, upper-cases the code and saves it", async () => {
    const { props } = setup();
    await flush();
    expect(screen.getByText("Первый запуск. Настройте ворн.")).toBeTruthy();
    expect(screen.getByText("Настройка ворнового ПК")).toBeTruthy();
    expect(pcField().value).toBe("PC-1");
    expect(document.activeElement).toBe(codeField());
    fireEvent.change(codeField(), { target: { value: "demo01" } });
    expect(codeField().value).toBe("DEMO01");
    fireEvent.change(pcField(), { target: { value: "  " } });
    fireEvent.submit(codeField().form!);
    await flush();
    expect(props.onSetupVorn).toHaveBeenCalledWith("DEMO01", "PC-1");
    expect(screen.queryByText("Настройка ворнового ПК")).toBeNull();
  });

  it.each([
    ["code of spaces", "   ", async () => ({ success: true as const, config: CONFIG }), "Введите код ворна", false],
    ["refusal with text", "X1", async () => ({ success: false as const, error: "Ворн не найден" }), "Ворн не найден", true],
    ["refusal without text", "X1", async () => ({ success: false as const, error: "" }), "Ошибка настройки ворна", true],
    ["exception", "X1", async () => Promise.reject(new Error("boom")), "boom", true],
    ["exception without message", "X1", async () => Promise.reject(new Error("")), "Ошибка соединения", true],
  ])("%s shows %s", async (_n, code, onSetupVorn, shown, called) => {
    const { props } = setup({ onSetupVorn: vi.fn(onSetupVorn) as VornSetupLoginProps["onSetupVorn"] });
    await flush();
    fireEvent.change(codeField(), { target: { value: code } });
    fireEvent.submit(codeField().form!);
    await flush();
    expect(screen.getByText(shown).className).toBe("auth-error");
    expect((props.onSetupVorn as ReturnType<typeof vi.fn>).mock.calls.length > 0).toBe(called);
    expect(screen.getByText("Сохранить")).toBeTruthy();
  });

  it("the backdrop and Отмена close the dialog; Настроить ворн opens it again", async () => {
    setup();
    await flush();
    fireEvent.click(screen.getByText("Настройка ворнового ПК"));
    expect(screen.getByText("Настройка ворнового ПК")).toBeTruthy();
    fireEvent.click(document.querySelector(".modal-overlay")!);
    expect(screen.queryByText("Настройка ворнового ПК")).toBeNull();
    fireEvent.click(screen.getByText("Настроить ворн"));
    await flush();
    fireEvent.click(screen.getByText("Отмена"));
    expect(screen.queryByText("Настройка ворнового ПК")).toBeNull();
  });

  it("reset removes the configuration, then reloads", async () => {
    const order: string[] = [];
    const reload = vi.fn(() => order.push("reload"));
    vi.stubGlobal("location", { ...window.location, reload });
    const { props } = setup({
      vornConfig: CONFIG,
      onRemoveVornConfig: vi.fn(async () => (order.push("remove"), true)),
    });
    fireEvent.keyDown(window, { code: "KeyK", key: "K", ctrlKey: true, shiftKey: true });
    fireEvent.click(screen.getByText("Сбросить настройки ворна"));
    await flush();
    expect(props.onRemoveVornConfig).toHaveBeenCalled();
    expect(order).toEqual(["remove", "reload"]);
  });
});

describe("set-up PC", () => {
  it("shows the vorn and PC and, on Ctrl+Shift+K by key code, the dialog with the stored values", async () => {
    setup({ vornConfig: CONFIG });
    await flush();
    expect(document.querySelector(".vorn-name")!.textContent).toBe("Demo Vorn");
    expect(document.querySelector(".vorn-pc")!.textContent).toBe("PC-7");
    expect(screen.queryByText("Настройка ворнового ПК")).toBeNull();
    fireEvent.keyDown(window, { code: "KeyL", key: "K", ctrlKey: true, shiftKey: true });
    fireEvent.keyDown(window, { code: "KeyK", key: "k", ctrlKey: true });
    expect(screen.queryByText("Настройка ворнового ПК")).toBeNull();
    // Russian layout: the K key gives "Л", the code stays KeyK.
    const ev = new KeyboardEvent("keydown", { code: "KeyK", key: "Л", ctrlKey: true, shiftKey: true, cancelable: true });
    act(() => void window.dispatchEvent(ev));
    expect(ev.defaultPrevented).toBe(true);
    expect(codeField().value).toBe("DEMO01");
    expect(pcField().value).toBe("PC-7");
  });

  it.each([
    ["   ", "Введите никнейм", null],
    ["a", "Никнейм минимум 2 символа", null],
    [" a", null, "a"],
    ["  Neo  ", null, "Neo"],
  ])("nickname %j", async (typed, error, sent) => {
    const { props } = setup({ vornConfig: CONFIG });
    const field = screen.getByPlaceholderText("Никнейм") as HTMLInputElement;
    expect(document.activeElement).toBe(field);
    expect([field.maxLength, field.minLength, field.required]).toEqual([50, 2, true]);
    fireEvent.change(field, { target: { value: typed } });
    fireEvent.submit(field.form!);
    await flush();
    if (error) expect(screen.getByText(error).className).toBe("auth-error");
    else expect(document.querySelector(".auth-error")).toBeNull();
    expect(props.onGuestLogin).toHaveBeenCalledTimes(sent ? 1 : 0);
    if (sent) expect(props.onGuestLogin).toHaveBeenCalledWith(sent, "DEMO01");
  });

  it.each([
    ["refusal with text", async () => ({ success: false, error: "Ник занят" }), "Ник занят"],
    ["refusal without text", async () => ({ success: false }), "Ошибка входа"],
    ["exception", async () => Promise.reject(new Error("")), "Ошибка соединения"],
  ])("%s", async (_n, onGuestLogin, shown) => {
    setup({ vornConfig: CONFIG, onGuestLogin: vi.fn(onGuestLogin) });
    fireEvent.change(screen.getByPlaceholderText("Никнейм"), { target: { value: "Neo" } });
    fireEvent.submit(screen.getByPlaceholderText("Никнейм").closest("form")!);
    await flush();
    expect(screen.getByText(shown).className).toBe("auth-error");
    expect((screen.getByText("Войти") as HTMLButtonElement).disabled).toBe(false);
  });

  it("shows Вход... while signing in and the root's toast", async () => {
    let finish!: (v: { success: boolean }) => void;
    setup({ vornConfig: CONFIG, onGuestLogin: () => new Promise((r) => (finish = r)), toast: { message: "Вы вышли", type: "info" } });
    expect(document.querySelector(".toast.toast-info")!.textContent).toBe("Вы вышли");
    fireEvent.change(screen.getByPlaceholderText("Никнейм"), { target: { value: "Neo" } });
    fireEvent.submit(screen.getByPlaceholderText("Никнейм").closest("form")!);
    await flush();
    expect((screen.getByText("Вход...") as HTMLButtonElement).disabled).toBe(true);
    finish({ success: true });
    await flush();
    expect(screen.getByText("Войти")).toBeTruthy();
  });
});

describe("setup dialog fields", () => {
  it("a letter typed in the middle of the code is upper-cased where it was typed", async () => {
    setup();
    await flush();
    fireEvent.change(codeField(), { target: { value: "DEMO01" } });
    const el = codeField();
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value")!.set!.call(el, "DEMxO01");
    el.setSelectionRange(4, 4);
    act(() => void el.dispatchEvent(new Event("input", { bubbles: true })));
    expect(el.value).toBe("DEMXO01");
    expect([el.selectionStart, el.selectionEnd]).toEqual([4, 4]);
  });

  it("a host name arriving after the player typed a PC name leaves the typed name", async () => {
    let answer!: (n: string) => void;
    setup({ getHostname: vi.fn(() => new Promise<string>((r) => (answer = r))) });
    await flush();
    fireEvent.change(pcField(), { target: { value: "PC-9" } });
    await act(async () => answer("HOST-3"));
    expect(pcField().value).toBe("PC-9");
  });

  it("the dialog's title is a level-2 heading like the other dialogs'", async () => {
    setup();
    await flush();
    expect(document.querySelector(".modal > h2")?.textContent).toBe("Настройка ворнового ПК");
  });
});
