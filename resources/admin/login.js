'use strict';

// The sign-in form, on the sign-in page and on the main page once its session
// has ended. A success reloads the sign-in page, which the server then answers
// with the main page; the main page instead cancels the form's "signed-in"
// event and goes on where it was.
(() => {
  const form = document.getElementById('login-form');
  const field = document.getElementById('password');
  const button = document.getElementById('login-button');
  const status = document.getElementById('login-status');
  // Where earlier versions of the main page kept unsaved changes, webhook URLs
  // included, across a sign-in; nothing is kept there any more.
  const formerUnsavedKey = 'tidecaster.unsaved:' + new URL('.', window.location.href).pathname;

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
      if (form.dispatchEvent(new Event('signed-in', {cancelable: true}))) {
        window.location.reload();
        return;
      }
      field.value = '';
      showStatus('', '');
      button.disabled = false;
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
    sessionStorage.removeItem(formerUnsavedKey);
  } catch (error) {
    // Storage is off: nothing was kept.
  }
  if (!form.closest('[hidden]')) field.focus();
})();
