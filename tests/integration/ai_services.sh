#!/usr/bin/env bash
# The AI keys in a real Secret Service, the judgement-service client and the
# page's fetch proxy against a stand-in for the remote services on loopback
# HTTPS (tests/servers/fake_ai.py), all through quarvel-invoke.
set -euo pipefail
BUILD=$(cd "${1:?build directory}" && pwd)
SRC=$(cd "${2:?source directory}" && pwd)
INVOKE=$BUILD/quarvel-invoke

. "$SRC/tests/servers/up.sh" keyring fake_ai
. "$SRC/tests/integration/lib/invoke.sh"

# queue JSON: the fake service's next answers; clears what it recorded.
queue() {
  printf '%s' "$1" >"$QUARVEL_FAKE_AI_DIR/queue.json"
  : >"$QUARVEL_FAKE_AI_DIR/requests.jsonl"
}
requests() { wc -l <"$QUARVEL_FAKE_AI_DIR/requests.jsonl" | tr -d ' '; }
last_request() { tail -n 1 "$QUARVEL_FAKE_AI_DIR/requests.jsonl"; }
jq_py() { python3 -c "import json,sys; r=json.loads(sys.stdin.read()); print($1)"; }

export HOME=$WORK/home XDG_CONFIG_HOME=$WORK/config
mkdir -p "$HOME"
ORIGIN=https://localhost:$QUARVEL_FAKE_AI_PORT

echo "== keys"
expect "no key" 0 '^null$' ai_key_get '{"provider":"openai"}'
expect "set key" 0 '^null$' ai_key_set '{"provider":"openai","key":"sk-proj-1"}'
expect "get key" 0 '^"sk-proj-1"$' ai_key_get '{"provider":"openai"}'
expect "other provider" 0 '^null$' ai_key_get '{"provider":"anthropic"}'
expect "delete key" 0 '^null$' ai_key_delete '{"provider":"openai"}'
expect "deleted" 0 '^null$' ai_key_get '{"provider":"openai"}'
expect "unknown provider" 1 'unknown variant `gemini`' ai_key_get '{"provider":"gemini"}'
expect "no pelk key" 0 '^false$' pelk_key_status
expect "pelk key trimmed" 0 '^null$' pelk_key_set '{"key":"  pk-live-7 \n"}'
expect "pelk key stored" 0 '^true$' pelk_key_status
# A key that would break the header it is sent in is refused, and the one stored stays.
CONTROL='^\{"kind":"Auth","message":"API key must not contain control characters such as line breaks"\}$'
expect "pelk key with a line break" 1 "$CONTROL" pelk_key_set '{"key":"pk-live-8\r\nX-Injected: 1"}'
expect "provider key with a line break" 1 "$CONTROL" ai_key_set '{"provider":"openai","key":"sk-1\nX-Injected: 1"}'
expect "no provider key stored" 0 '^null$' ai_key_get '{"provider":"openai"}'

echo "== judgement service"
export QUARVEL_TEST_PELK_ORIGIN=$ORIGIN QUARVEL_TEST_CA_FILE=$QUARVEL_TEST_CA
QUESTIONS='{"1":{"type":"noul","instructions":"Is it a rename?","criteria":{"true":"Yes","false":"No"}},"2":{"type":"choice","instructions":"Which group?","criteria":{"billing":"b","orders":"o"}},"3":{"type":"score","instructions":"How?","criteria":["low","mid","high"]},"4":{"type":"noul","criteria":{"true":"Yes","false":"No"}}}'
JUDGE="{\"state\":{\"1\":{\"tables\":[\"users\"]}},\"questions\":$QUESTIONS}"
ANSWERS='{"answers":{"1":{"type":"noul","noul":0.9},"2":{"type":"choice","choice":"users","confidence":0.8},"3":{"type":"score","score":1.5,"extra":"kept"},"4":{"type":"noul","noul":1.2},"9":{"type":"noul","noul":0.5}},"usage":{"input_tokens":120,"output_tokens":-3}}'
queue "[{\"status\":200,\"headers\":{\"Content-Type\":\"application/json\"},\"body\":$(jq_py 'json.dumps(json.dumps(r))' <<<"$ANSWERS")}]"
expect "answers filtered" 0 '^\{"answers":\{"1":\{"noul":0\.9,"type":"noul"\},"3":\{"extra":"kept","score":1\.5,"type":"score"\}\},"usage":\{"input_tokens":120,"output_tokens":0\}\}$' pelk_judge "$JUDGE"
req=$(last_request)
[[ $(jq_py 'r["method"] + " " + r["path"]' <<<"$req") == "POST /v1/velmora" ]] || fail "request line: $req"
[[ $(jq_py 'r["headers"]["authorization"]' <<<"$req") == "Bearer pk-live-7" ]] || fail "authorization: $req"
[[ $(jq_py 'r["headers"]["content-type"]' <<<"$req") == "application/json" ]] || fail "content type: $req"
body=$(jq_py 'r["body"]' <<<"$req")
[[ $body == '{"model":"pelk-latest","questions":{"1":{"criteria":{"false":"No","true":"Yes"},"instructions":"Is it a rename?","type":"noul"},'* ]] ||
  fail "body keys not sorted: $body"
grep -q 'pk-live-7' "$WORK/stderr" && fail "the key reached standard error"

answer() { printf '{"status":%s,"body":%s}' "$1" "$(jq_py 'json.dumps(r)' <<<"\"$2\"")"; }
ok_body='{\"answers\":{}}'
check() {  # name, queue, expected exit, pattern, expected request count
  queue "$2"
  expect "$1" "$3" "$4" pelk_judge "$JUDGE"
  [[ $(requests) == "$5" ]] || fail "$1: $(requests) requests, expected $5"
}
check "three 429 then 200" "[$(answer 429 x),$(answer 429 x),$(answer 429 x),$(answer 200 "$ok_body")]" 0 \
  '^\{"answers":\{\},"usage":\{"input_tokens":0,"output_tokens":0\}\}$' 4
check "four 529" "[$(answer 529 x),$(answer 529 x),$(answer 529 x),$(answer 529 x),$(answer 200 "$ok_body")]" 1 \
  '^\{"kind":"Io","message":"Pelk が混雑しています"\}$' 4
check "four 429" "[$(answer 429 x),$(answer 429 x),$(answer 429 x),$(answer 429 x)]" 1 \
  '"message":"Pelk のレート制限に達しました"' 4
check "503" "[$(answer 503 x),$(answer 200 "$ok_body")]" 1 '"message":"Pelk の判断を取得できませんでした"' 1
check "302 not followed" "[{\"status\":302,\"headers\":{\"Location\":\"$ORIGIN/v1/velmora\"}},$(answer 200 "$ok_body")]" 1 \
  '"message":"Pelk の判断を取得できませんでした"' 1
check "400 too large" "[$(answer 400 '{\"detail\":{\"error_type\":\"max_tokens_exceeded\"}}')]" 1 \
  '^\{"kind":"Io","message":"max_tokens_exceeded"\}$' 1
check "400 other" "[$(answer 400 '{\"detail\":\"bad\"}')]" 1 '"message":"Pelk のリクエストが無効です"' 1
check "401" "[$(answer 401 x)]" 1 '"message":"Pelk の API キーが無効です"' 1
check "422" "[$(answer 422 x)]" 1 '"message":"Pelk のリクエストが無効です"' 1
check "200 not JSON" "[$(answer 200 'not json')]" 1 '"message":"Pelk の応答が無効です"' 1
check "200 cut off" '[{"status":200,"chunks":["{\"answers\""],"hold":true}]' 1 \
  '^\{"kind":"Io","message":"Pelk の応答が無効です"\}$' 1
check "no answer in time" '[{"status":200,"delay":30}]' 1 \
  '^\{"kind":"Timeout","message":"Pelk の応答がタイムアウトしました"\}$' 1

QUARVEL_TEST_CA_FILE=/dev/null expect "untrusted certificate" 1 '"message":"Pelk に接続できません"' pelk_judge "$JUDGE"
QUARVEL_TEST_PELK_ORIGIN=https://localhost:1 expect "nothing listens" 1 '"message":"Pelk に接続できません"' \
  pelk_judge "$JUDGE"
rc=0
QUARVEL_TEST_PELK_ORIGIN=https://example.com "$INVOKE" pelk_key_status >/dev/null 2>&1 || rc=$?
[[ $rc == 2 ]] || fail "a judgement-service origin off loopback was accepted (exit $rc)"
expect "pelk key deleted" 0 '^null$' pelk_key_delete
queue '[]'
expect "no key, no request" 1 '^\{"kind":"Auth","message":"Cannot read API key"\}$' pelk_judge "$JUDGE"
[[ $(requests) == 0 ]] || fail "a request was made without a key"

echo "== fetch proxy"
export QUARVEL_TEST_FETCH_HOSTS=localhost:$QUARVEL_FAKE_AI_PORT
b64() { printf '%s' "$1" | base64 -w0; }
fetch_args() {  # url [body]
  printf '{"requestId":"f-%s","method":"POST","url":"%s","headers":[["x-api-key","sk-ant-9"],["content-type","application/json"],["accept-encoding","gzip"]],"body":"%s"}' \
    "$RANDOM" "$1" "$(b64 "${2:-}")"
}
SSE=(
  $'event: message_start\ndata: {"type":"message_start","message":{"id":"msg_1","type":"message","role":"assistant","content":[],"model":"claude-x","usage":{"input_tokens":10,"output_tokens":1}}}\n\n'
  $'event: content_block_delta\ndata: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"こんにちは"}}\n\n'
  $'event: message_stop\ndata: {"type":"message_stop"}\n\n'
)
queue "[{\"status\":200,\"headers\":{\"Content-Type\":\"text/event-stream\",\"request-id\":\"req_1\"},\"chunks\":$(printf '%s\0' "${SSE[@]}" | python3 -c 'import json,sys; print(json.dumps(sys.stdin.read().split("\0")[:-1]))'),\"interval\":0.05}]"
expect "streamed answer" 0 '^null$' http_fetch "$(fetch_args "$ORIGIN/v1/messages" '{"model":"claude-x","stream":true}')"
events=$(grep '"event":"http-fetch-f-' "$WORK/stderr" || true)
head_event=$(head -n 1 <<<"$events")
[[ $head_event == *'"type":"head"'* && $head_event == *'"status":200'* && $head_event == *'["request-id","req_1"]'* ]] ||
  fail "head event: $head_event"
streamed=$(tail -n +2 <<<"$events" | python3 -c '
import base64, json, sys
print(b"".join(base64.b64decode(json.loads(l)["payload"]["data"]) for l in sys.stdin if l.strip()).decode(), end="")')
[[ $streamed == "$(printf '%s' "${SSE[@]}")" ]] || fail "streamed body differs: $streamed"
(($(tail -n +2 <<<"$events" | wc -l) >= 2)) || fail "the body was not streamed in pieces"
req=$(last_request)
[[ $(jq_py 'r["headers"]["x-api-key"]' <<<"$req") == "sk-ant-9" ]] || fail "key header: $req"
[[ $(jq_py 'r["headers"].get("accept-encoding", "")' <<<"$req") != *gzip* ]] || fail "an encoded answer was asked for"
[[ $(jq_py 'r["body"]' <<<"$req") == '{"model":"claude-x","stream":true}' ]] || fail "body: $req"
grep -q 'sk-ant-9' "$WORK/stderr" && fail "the key reached standard error"

queue '[]'
for url in "https://example.com/v1/messages" "http://localhost:$QUARVEL_FAKE_AI_PORT/v1/messages" \
  "https://localhost:1/v1/messages" "https://x@localhost:$QUARVEL_FAKE_AI_PORT/v1/messages" \
  "https://api.anthropic.com:8443/v1/messages" "file:///etc/passwd" "not a url"; do
  expect "refused $url" 1 'are not allowed' http_fetch "$(fetch_args "$url")"
done
[[ $(requests) == 0 ]] || fail "a refused URL reached the server"
queue "[{\"status\":307,\"headers\":{\"Location\":\"https://example.com/\"}},$(answer 200 x)]"
expect "redirect refused" 1 'redirect, which is not followed' http_fetch "$(fetch_args "$ORIGIN/v1/messages")"
[[ $(requests) == 1 ]] || fail "the redirect was followed"
grep -q '"type":"head"' "$WORK/stderr" && fail "a redirect's head reached the page"
expect "header injection" 1 'invalid header value' http_fetch \
  '{"requestId":"h","method":"GET","url":"https://api.openai.com/","headers":[["x","a\r\nHost: evil"]]}'

# A provider host served on loopback is still checked against its own name:
# the fake service's certificate names localhost only.
queue "[$(answer 200 x)]"
QUARVEL_TEST_PROVIDERS=api.openai.com=$QUARVEL_FAKE_AI_PORT expect "provider on loopback, wrong certificate" 1 \
  'The request failed' http_fetch "$(fetch_args "https://api.openai.com/v1/responses")"
[[ $(requests) == 0 ]] || fail "a request went out over a certificate for another name"
rc=0
QUARVEL_TEST_PROVIDERS=example.com=443 "$INVOKE" pelk_key_status >/dev/null 2>&1 || rc=$?
[[ $rc == 2 ]] || fail "a host other than the providers was sent to loopback (exit $rc)"

# Cancelling a fetch whose answer never ends.
queue '[{"status":200,"headers":{"Content-Type":"text/event-stream"},"chunks":["event: ping\n\n"],"hold":true}]'
mkfifo "$WORK/in"
"$INVOKE" <"$WORK/in" >"$WORK/out" 2>"$WORK/err" &
invoke_pid=$!
exec 3>"$WORK/in"
printf '{"id":1,"cmd":"http_fetch","args":%s}\n' "$(fetch_args "$ORIGIN/v1/messages")" >&3
for _ in $(seq 1 1200); do grep -q '"type":"chunk"' "$WORK/err" && break; sleep 0.05; done
id=$(grep -o '"event":"http-fetch-[^"]*"' "$WORK/err" | head -n 1 | sed 's/.*http-fetch-//; s/"$//')
printf '{"id":2,"cmd":"http_fetch_cancel","args":{"requestId":"%s"}}\n' "$id" >&3
exec 3>&-
wait "$invoke_pid" || true
grep -q '^{"id":1,"ok":false,"value":"Aborted"}$' "$WORK/out" || fail "cancel: $(cat "$WORK/out")"

finish
