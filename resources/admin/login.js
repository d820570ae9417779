'use strict';

(() => {
  const form = document.getElementById('login-form');
  const field = document.getElementById('password');
  const button = document.getElementById('login-button');
  const status = document.getElementById('login-status');
  // Mirrors the main page's key (app.js): changes it kept when the session ended.
  const unsavedKey = 'tidecaster.unsaved:' + new URL('.', window.location.href).pathname;

  function showStatus(text, style) {
    status.textContent = text;
    status.className = style ? 'status ' + style : 'status';
  }

  async function signIn() {
    button.disabled = true;
    showStatus('Signing in...', '');
    try {
      const response = await fetch('login', {
        method: 'POST',
        headers: {'Content-Type': 'application/json'},
        body: JSON.stringify({password: field.value}),
        credentials: 'same-origin',
        cache: 'no-store',
      });
      let reply = {};
      try {
        reply = await response.json();
      } catch (error) {
        reply = {};
      }
      if (!response.ok) {
        const message = reply && typeof reply.error === 'string'
          ? reply.error : 'Sign-in failed: HTTP ' + response.status;
        showStatus(message, 'error');
        field.select();
        button.disabled = false;
        return;
      }
      window.location.reload();
    } catch (error) {
      showStatus(error.message, 'error');
      button.disabled = false;
    }
  }

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    signIn();
  });
  try {
    document.getElementById('unsaved-hint').hidden = sessionStorage.getItem(unsavedKey) === null;
  } catch (error) {
    // Storage is off: nothing was kept.
  }
  field.focus();
})();
