// The Japanese texts of AI failures, by what the provider clients report.
import Anthropic from "@anthropic-ai/sdk";
import OpenAI from "openai";
import { CliError } from "./cli";

type Vendor = "Anthropic" | "OpenAI";

function apiErrorOf(error: unknown): { vendor: Vendor; status: number | undefined } | null {
  if (error instanceof Anthropic.APIError) return { vendor: "Anthropic", status: error.status };
  if (error instanceof OpenAI.APIError) return { vendor: "OpenAI", status: error.status };
  return null;
}

const isKind = (
  error: unknown,
  anthropic: abstract new (...a: never[]) => unknown,
  openai: abstract new (...a: never[]) => unknown,
) => error instanceof anthropic || error instanceof openai;

/** The text shown for a failed AI request; `keyCheck` when it comes from checking a key. */
export function aiErrorText(error: unknown, keyCheck = false): string {
  if (error instanceof CliError) return error.message;
  if (error instanceof Anthropic.BadRequestError)
    return keyCheck
      ? "このキーはワークスペースに紐づいていません。Console でワークスペース用のキーを作成してください"
      : "API がリクエストを受け付けませんでした（モデル ID や設定を確認してください）";
  const api = apiErrorOf(error);
  if (api && isKind(error, Anthropic.AuthenticationError, OpenAI.AuthenticationError))
    return `${api.vendor} がこの API キーを無効と判断しました。Console でキーを確認してください`;
  if (keyCheck && isKind(error, Anthropic.PermissionDeniedError, OpenAI.PermissionDeniedError))
    return "このキーにはモデル一覧の権限がありません";
  const rateLimited = isKind(error, Anthropic.RateLimitError, OpenAI.RateLimitError);
  if (
    keyCheck &&
    (rateLimited ||
      isKind(error, Anthropic.InternalServerError, OpenAI.InternalServerError) ||
      isKind(error, Anthropic.APIConnectionError, OpenAI.APIConnectionError))
  )
    return "確認できませんでした（混雑・接続の問題）。キーは保存済みです";
  if (rateLimited) return "利用上限に達しました。時間をおいて再試行してください。";
  if (api) return `API エラー (${api.status ?? "接続失敗"})`;
  return "AI の処理に失敗しました。API キー・接続・モデル設定を確認してください。";
}
