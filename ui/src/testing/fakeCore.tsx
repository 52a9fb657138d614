// A core for component tests: each command answers from a table (a value, an Error for a refusal, or
// a function of the arguments), and every call is written down.
import { QueryClientProvider } from "@tanstack/react-query";
import { render } from "@testing-library/react";
import type { ReactNode } from "react";
import { I18nextProvider } from "react-i18next";
import { setInvoke } from "../bindings/commands";
import messages from "../i18n/messages";
import { queryClient } from "../state/queries";
import { initialState, useLurafeStore } from "../state/store";

export type Answer = unknown | ((args: Record<string, unknown>) => unknown);
export interface Call {
  name: string;
  args: Record<string, unknown>;
}

export function fakeCore(answers: Record<string, Answer>) {
  const calls: Call[] = [];
  setInvoke(async <T,>(name: string, args: Record<string, unknown>) => {
    // Channels go as their wire form, as the transport sends them.
    calls.push({ name, args: JSON.parse(JSON.stringify(args)) });
    if (!(name in answers)) throw `no answer for ${name}`;
    const a = answers[name];
    const value = typeof a === "function" ? await (a as (args: Record<string, unknown>) => unknown)(args) : a;
    if (value instanceof Error) throw value.message;
    return value as T;
  });
  return {
    calls,
    answers,
    named: (name: string) => calls.filter((c) => c.name === name),
  };
}

/** A clean store and query cache, in English. */
export async function resetApp(): Promise<void> {
  queryClient.clear();
  useLurafeStore.setState(initialState());
  window.localStorage.clear();
  await messages.changeLanguage("en-US");
}

export function show(ui: ReactNode) {
  return render(
    <QueryClientProvider client={queryClient}>
      <I18nextProvider i18n={messages}>{ui}</I18nextProvider>
    </QueryClientProvider>,
  );
}

/** A promise and the functions that settle it, for answers the test releases itself. */
export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
