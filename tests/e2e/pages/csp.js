// Tries what the content security policy must refuse: an inline script
// added at run time, whose hash no page lists.
const s = document.createElement('script');
s.textContent = 'window.injectedRan = "yes";';
document.body.appendChild(s);
window.moduleRan = 'yes';
document.getElementById('status').textContent = 'done';
