export function LoadingCard() {
  return (
    <div className="auth-container">
      <div className="auth-form" style={{ textAlign: "center", padding: 40 }}>
        <div className="loading-spinner" style={{ margin: "0 auto 16px" }} />
        <p style={{ color: "var(--text-muted)" }}>Загрузка...</p>
      </div>
    </div>
  );
}
