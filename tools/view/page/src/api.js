// The server's state and action endpoints. The token comes from index.html,
// where the server writes it when it serves the page.
const token = document.querySelector('meta[name="armctl-token"]').content;

export async function fetchGraph() {
  const response = await fetch("/api/graph", { cache: "no-store" });
  if (!response.ok) throw new Error(`the view server answered ${response.status}`);
  return response.json();
}

// Returns {ok, output, error} (and reference for a written reference).
export async function act(request) {
  const response = await fetch("/api/action", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Armctl-Token": token },
    body: JSON.stringify(request),
  });
  const text = await response.text();
  try {
    return JSON.parse(text);
  } catch {
    return { ok: false, output: "", error: text.trim() };
  }
}
